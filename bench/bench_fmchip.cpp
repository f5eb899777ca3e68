// Speed of the chip's sample generation, called the way playback calls it:
// one fmRender of one sample at a time. Each case programs a chip through
// its ports, renders three seconds to settle the envelopes, then measures.
#include "fmchip.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <initializer_list>

namespace {

constexpr int playerClock = 3600000;
constexpr int playerRate = 44100;

// The chip of the table the next writes go to.
int target = 0;

void write(int reg, int value) {
  fmWritePort(target, 0, reg);
  fmWritePort(target, 1, value);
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

// Three seconds: every note's decay has reached its held sustain level.
void settle() {
  int16_t sample;
  for (int i = 0; i < 3 * playerRate; ++i) fmRender(0, &sample, 1);
}

// The measured loop of the one-chip cases, apart so that callgrind can
// count it alone (--toggle-collect).
[[gnu::noinline]] void renderOneAtATime(benchmark::State& state) {
  int16_t sample = 0;
  for (auto _ : state) {
    fmRender(0, &sample, 1);
    benchmark::DoNotOptimize(sample);
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["realtime"] =
      benchmark::Counter(static_cast<double>(state.iterations()) / playerRate, benchmark::Counter::kIsRate);
}

bool makeChip(benchmark::State& state, int count = 1) {
  target = 0;
  if (fmCreateChips(count, playerClock, playerRate) != 0) {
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

// The measured loop of BM_AlternatingChips, apart so that callgrind can
// count it alone (--toggle-collect).
[[gnu::noinline]] void renderByTurns(benchmark::State& state) {
  int16_t sample[2] = {};
  for (auto _ : state) {
    fmRender(0, &sample[0], 1);
    fmRender(1, &sample[1], 1);
    benchmark::DoNotOptimize(sample);
  }
  state.SetItemsProcessed(2 * state.iterations());
  state.counters["realtime"] =
      benchmark::Counter(2.0 * static_cast<double>(state.iterations()) / playerRate, benchmark::Counter::kIsRate);
}

/*
** Two chips of the table, each with eighteen sounding operators (on
** different pitches), rendered one sample from each by turns: each chip
** keeps its own memory of the sample loop, so a sample costs what it costs
** with one chip. Items are output samples of either chip.
*/
void BM_AlternatingChips(benchmark::State& state) {
  if (!makeChip(state, 2)) return;
  for (target = 0; target < 2; ++target) {
    write(0xBD, 0xC0);
    for (int channel = 0; channel < 9; ++channel) keyLoudNote(channel);
    write(0xA0, 0x80 + 64 * target);
  }
  int16_t sample[2] = {};
  for (int i = 0; i < 3 * playerRate; ++i) {
    fmRender(0, &sample[0], 1);
    fmRender(1, &sample[1], 1);
  }
  renderByTurns(state);
  fmDestroyChips();
}
BENCHMARK(BM_AlternatingChips);

}  // namespace

BENCHMARK_MAIN();
