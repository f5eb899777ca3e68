#include "player.h"
// Placeholder until the player lands.
int32_t chipIndex = 0;
