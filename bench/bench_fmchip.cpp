// Speed of the chip's sample generation, called the way playback calls it:
// one fmRender of one sample at a time. Each case programs a chip through
// its ports, renders a second to settle the envelopes, then measures.
#include "fmchip.h"

#include <benchmark/benchmark.h>

#include <cstdint>

namespace {

constexpr int playerClock = 3600000;
constexpr int playerRate = 44100;

void write(int reg, int value) {
  fmWritePort(0, 0, reg);
  fmWritePort(0, 1, value);
}

// Register offsets of a channel's first and second operator.
constexpr int firstSlot[9] = {0x00, 0x01, 0x02, 0x08, 0x09, 0x0A, 0x10, 0x11, 0x12};

/*
** A loud held note on a channel: both operators with tremolo, vibrato,
** sustain hold and multiple 1 at total level 0, the fastest attack, and a
** feedback of 5 on the FM connection. The F-number stays above 127 so
** that vibrato moves the pitch, and the block differs from channel to
** channel.
*/
void keyLoudNote(int channel) {
  for (int slot : {firstSlot[channel], firstSlot[channel] + 3}) {
    write(0x20 + slot, 0xE1);
    write(0x40 + slot, 0x00);
    write(0x60 + slot, 0xF2);
    write(0x80 + slot, 0x24);
  }
  write(0xC0 + channel, 5 << 1);
  int fnum = 0x159 + 41 * channel;
  int block = 2 + channel % 4;
  write(0xA0 + channel, fnum & 0xFF);
  write(0xB0 + channel, 0x20 | (block << 2) | (fnum >> 8));
}

void settle() {
  int16_t sample;
  for (int i = 0; i < playerRate; ++i) fmRender(0, &sample, 1);
}

void renderOneAtATime(benchmark::State& state) {
  int16_t sample = 0;
  for (auto _ : state) {
    fmRender(0, &sample, 1);
    benchmark::DoNotOptimize(sample);
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["realtime"] =
      benchmark::Counter(static_cast<double>(state.iterations()) / playerRate, benchmark::Counter::kIsRate);
}

bool makeChip(benchmark::State& state) {
  if (fmCreateChips(1, playerClock, playerRate) != 0) {
    state.SkipWithError("the chip could not be created");
    return false;
  }
  return true;
}

// Nine FM channels keyed: all eighteen operators sound, with deep tremolo
// and vibrato.
void BM_EighteenOperators(benchmark::State& state) {
  if (!makeChip(state)) return;
  write(0xBD, 0xC0);
  for (int channel = 0; channel < 9; ++channel) keyLoudNote(channel);
  settle();
  renderOneAtATime(state);
  fmDestroyChips();
}
BENCHMARK(BM_EighteenOperators);

// Rhythm mode with all five drums keyed, beside six melodic channels.
void BM_RhythmSection(benchmark::State& state) {
  if (!makeChip(state)) return;
  for (int channel = 0; channel < 9; ++channel) keyLoudNote(channel);
  for (int channel = 6; channel < 9; ++channel) write(0xB0 + channel, 0x10);  // channel keys off
  write(0xBD, 0xFF);
  settle();
  renderOneAtATime(state);
  fmDestroyChips();
}
BENCHMARK(BM_RhythmSection);

// A chip straight after reset: every operator off.
void BM_SilentChip(benchmark::State& state) {
  if (!makeChip(state)) return;
  settle();
  renderOneAtATime(state);
  fmDestroyChips();
}
BENCHMARK(BM_SilentChip);

}  // namespace

BENCHMARK_MAIN();
