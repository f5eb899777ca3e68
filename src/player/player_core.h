// The player's machinery behind its door: the sequencer and the channel
// programming work on any PlayerState and send their register writes to a
// sink, so that the song-length search can run a private, silent copy while
// a song engine drives its own state and chip.
#pragma once

#include <cstddef>
#include <cstdint>

#include "player.h"

/*
** Reads from the module image. The image holds imageLength file bytes (the
** loader appends two zero bytes, but nothing here relies on them): a byte at
** or past the end of the file reads as 0, and every pointer the state keeps
** into the image lies between its first byte and the end of the file, so no
** pointer is ever formed past the allocation.
*/
inline uint8_t imageByte(const PlayerState& s, size_t offset) {
  return offset < s.imageLength ? s.image[offset] : 0;
}
inline size_t imageOffset(const PlayerState& s, const uint8_t* at) {
  return static_cast<size_t>(at - s.image);
}
inline const uint8_t* imagePointer(const PlayerState& s, size_t offset) {
  return s.image + (offset < s.imageLength ? offset : s.imageLength);
}

inline constexpr int channelCount = kobChannelCount;
inline constexpr int linesPerPattern = 64;

// Header reading (player_header.cpp). Fills a cleared state from the header:
// speed, tick interval, instruments, order list, offset table and the first
// pattern's position.
void headerRead(PlayerState& s, const uint8_t* image, uint32_t length, int32_t* tickSamples,
                HeaderText* description);
// The start of pattern `pattern`'s data, or null when its offset table entry
// or the offset it holds lies outside the file: such a pattern has no lines.
const uint8_t* patternStart(const PlayerState& s, unsigned pattern);

// The sequencer (sequencer.cpp).
void sequencerNextOrder(PlayerState& s);

// Channel programming (channel.cpp). Channels are 0..8; callers check.
void channelPlayEvent(PlayerState& s, const RegisterSink& sink, int channel, uint32_t eventWord);
void channelRunEffects(PlayerState& s, const RegisterSink& sink);
void channelLoadInstrument(PlayerState& s, const RegisterSink& sink, int channel, int instrument);
void channelSetVolume(PlayerState& s, const RegisterSink& sink, int channel, int volume);
int channelGetPitch(const PlayerState& s, int channel);
void channelSetPitch(PlayerState& s, const RegisterSink& sink, int channel, int pitch);
// True for an event the player can apply (kobEventFault); any other is
// stepped over unheard.
inline bool eventIsPlayable(int channel, uint32_t eventWord) {
  return kobEventFault(channel, kobDecodeEvent(eventWord)) == KobEventFault::none;
}
