// Any bytes as a module file, through every reader of a user's file: the
// info summary and the module check; for a module that passes the check,
// the sequencer's ticks across many lines, patterns and jumps with their
// register writes on a chip, a sample now and then so that the writes reach
// sample generation, the render clock over a tick boundary, and the song's
// length by the visited-lines rule.
//
// The chip's per-sample work holds no parsing and is the slow part of a
// render, so an input renders few samples: the ticks are what read the file.
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine.h"
#include "fmchip.h"
#include "player.h"

namespace {

constexpr uint32_t maxInputBytes = 16u << 20;
// Enough ticks to cross a few patterns at speed 6 (768 / 6 = 128 lines);
// the length search below reads every line of the song.
constexpr int ticksPerInput = 768;
constexpr int ticksPerSample = 8;
// The length search walks every line of the song once at most (128 orders
// of 64 lines): a minute reaches the end of any short song and shows the
// limit's path for a long one.
constexpr int64_t lengthLimitSamples = int64_t{60} * 44100;

// One chip for the whole run; each input resets it.
FmChip* const chip = fmChipCreate(3600000, 44100);

void writeToChip(void*, uint8_t reg, uint8_t value) {
  fmChipWritePort(chip, 0, reg);
  fmChipWritePort(chip, 1, value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (chip == nullptr || size > maxInputBytes) return 0;
  std::vector<uint8_t> image(size + 2, 0);
  if (size) std::memcpy(image.data(), data, size);
  uint32_t length = static_cast<uint32_t>(size);

  (void)kobSummarize(image.data(), length);
  if (playerCheckModule(image.data(), length)) return 0;

  fmChipReset(chip);
  PlayerState state{};
  int32_t tickSamples = 0;
  HeaderText description;
  const RegisterSink sink{writeToChip, nullptr};
  sequencerStart(state, image.data(), length, &tickSamples, &description);
  sequencerWaveformsOn(sink);
  int16_t samples[64] = {};
  for (int t = 0; t < ticksPerInput; ++t) {
    sequencerTick(state, sink);
    if (t % ticksPerSample == 0) fmChipRender(chip, samples, 1);
  }
  // The song engine's render clock: a call that ends inside a tick's run,
  // then calls across the next tick (at 882 or 2450 samples).
  SongRefusal refusal;
  Song* song = songOpen(image.data(), length, &refusal);
  if (song == nullptr) __builtin_trap();  // the check passed it
  songRender(song, samples, 17);
  for (int i = 0; i < 14; ++i) songRender(song, samples, 64);
  songClose(song);

  static SongLengthScratch scratch;  // one search at a time: the harness runs on one thread
  SongLength songLength = playerSongLength(image.data(), length, lengthLimitSamples, &scratch);
  if (songLength.samples < 0 || songLength.samples > lengthLimitSamples ||
      songLength.loopStartSamples > songLength.samples)
    __builtin_trap();
  return 0;
}
