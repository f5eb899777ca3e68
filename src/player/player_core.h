// The player's machinery behind its door: the sequencer and the channel
// programming work on any PlayerState and send their register writes to a
// sink, so that the song-length search can run a private, silent copy while
// the public operations drive the one global state and the chip.
#pragma once

#include <cstddef>
#include <cstdint>

#include "player.h"

// Where a state's register writes go. A sink without a write routine makes a
// silent run: events then only change the speed and request jumps, no channel
// state is kept and no continuous effect runs, since none of that can move the
// song position.
struct RegisterSink {
  void (*write)(void* context, uint8_t reg, uint8_t value);
  void* context;
};
inline bool sinkIsSilent(const RegisterSink& sink) { return sink.write == nullptr; }

// The sink that reaches a song's chip (and its observer) through
// songWriteRegister.
RegisterSink songSink(PlayerSong& song);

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
// pattern's position. The description, when the flags announce one, is
// returned as its offset and its length within the file (no terminator).
struct HeaderText {
  bool present = false;
  size_t offset = 0;
  size_t length = 0;
};
// The start of a song (song.cpp), as songStart makes it, also giving the
// description's place. The image must have the magic. Every field of the
// state but `playing` is cleared: playerSong's is read by the audio thread.
void songBegin(PlayerSong& song, const uint8_t* image, uint32_t length, HeaderText* description);
// The start's one register write: instruments carry waveform bytes, which
// the chip takes only while waveform select is on, and it is off after
// every reset.
void songEnableWaveforms(PlayerSong& song);
void headerRead(PlayerState& s, const uint8_t* image, uint32_t length, int32_t* tickSamples,
                HeaderText* description);
// The start of pattern `pattern`'s data, or null when its offset table entry
// or the offset it holds lies outside the file: such a pattern has no lines.
const uint8_t* patternStart(const PlayerState& s, unsigned pattern);

// The sequencer (sequencer.cpp).
void sequencerTick(PlayerState& s, const RegisterSink& sink);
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
