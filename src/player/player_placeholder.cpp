/*
 * Defines the player's globals and gives start and stop empty bodies; the module check reports no
 * fault.
 */
#include "player.h"
// Placeholder until the player lands.
int32_t chipIndex = 0;
int32_t samplesPerTick = 882;
PlayerState playerState{};
void playerStart(const uint8_t*, uint32_t) {}
void playerStop() {}
std::optional<std::string> playerCheckModule(const uint8_t*, uint32_t) { return std::nullopt; }
