// Speed of the chip's sample generation. Each case programs a chip through
// its ports, renders three seconds to settle the envelopes, then measures
// fmRender calls of the argument's count of samples: 882 is one sequencer
// tick at 50 Hz, as the render clock calls it; 1 is a call per sample.
#include "bench_counts.h"
#include "fmchip.h"
#include "worst_songs.h"

#include <benchmark/benchmark.h>

#include <algorithm>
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

constexpr int callMax = 882;

// Three seconds: every note's decay has reached its held sustain level.
void settle() {
  int16_t samples[callMax];
  for (int i = 0; i < 3 * playerRate / callMax; ++i) fmRender(0, samples, callMax);
}

// The measured loop of the one-chip cases, apart so that callgrind can
// count it alone (--toggle-collect).
[[gnu::noinline]] void renderCalls(benchmark::State& state) {
  const int perCall = static_cast<int>(state.range(0));
  int16_t samples[callMax] = {};
  for (auto _ : state) {
    fmRender(0, samples, perCall);
    benchmark::DoNotOptimize(samples);
  }
  benchCountSamples(state, perCall);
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
  renderCalls(state);
  fmDestroyChips();
}
BENCHMARK(BM_EighteenOperators)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(5)
    ->Arg(8)
    ->Arg(16)
    ->Arg(64)
    ->Arg(callMax)
    ->Apply(benchFixedIterations);

// Rhythm mode with all five drums keyed, beside six melodic channels.
void BM_RhythmSection(benchmark::State& state) {
  if (!makeChip(state)) return;
  for (int channel = 0; channel < 9; ++channel) keyLoudNote(channel);
  for (int channel = 6; channel < 9; ++channel) write(0xB0 + channel, 0x10);  // channel keys off
  write(0xBD, 0xFF);
  settle();
  renderCalls(state);
  fmDestroyChips();
}
BENCHMARK(BM_RhythmSection)->Arg(1)->Arg(4)->Arg(5)->Arg(callMax)->Apply(benchFixedIterations);

// A chip straight after reset: every operator off.
void BM_SilentChip(benchmark::State& state) {
  if (!makeChip(state)) return;
  settle();
  renderCalls(state);
  fmDestroyChips();
}
BENCHMARK(BM_SilentChip)->Arg(1)->Arg(4)->Arg(5)->Arg(callMax)->Apply(benchFixedIterations);

// The measured loop of BM_AlternatingChips, apart so that callgrind can
// count it alone (--toggle-collect).
[[gnu::noinline]] void renderByTurns(benchmark::State& state) {
  const int perCall = static_cast<int>(state.range(0));
  int16_t samples[2][callMax] = {};
  for (auto _ : state) {
    fmRender(0, samples[0], perCall);
    fmRender(1, samples[1], perCall);
    benchmark::DoNotOptimize(samples);
  }
  benchCountSamples(state, 2.0 * perCall);
}

/*
** Two chips of the table, each with eighteen sounding operators (on
** different pitches), rendered by turns, a call each: each chip holds all
** of its own state, so a sample costs what it costs with one chip. Items
** are output samples of either chip.
*/
void BM_AlternatingChips(benchmark::State& state) {
  if (!makeChip(state, 2)) return;
  for (target = 0; target < 2; ++target) {
    write(0xBD, 0xC0);
    for (int channel = 0; channel < 9; ++channel) keyLoudNote(channel);
    write(0xA0, 0x80 + 64 * target);
  }
  int16_t samples[callMax];
  for (int i = 0; i < 3 * playerRate / callMax; ++i) {
    fmRender(0, samples, callMax);
    fmRender(1, samples, callMax);
  }
  renderByTurns(state);
  fmDestroyChips();
}
BENCHMARK(BM_AlternatingChips)->Arg(1)->Arg(callMax)->Apply(benchFixedIterations);

/*
** The worst-case register log (worst_songs.h), melodic or with the rhythm
** section, played straight into a chip record for 30 seconds: the plain
** render, a channel mask, the nine stems and stereo (the channels spread
** alternately left and right, the drums near the centre). The runs
** between writes are a tick (882 samples), as the log's waits are, or
** pieces of at most `perCall` samples of them, as a log that writes
** between every few samples makes the engine call the chip.
*/
enum class Mix { plain, masked, stems, stereo };

[[gnu::noinline]] void playLog(FmChip* chip, const TestVgm& log, Mix mix, int perCall) {
  static int16_t mono[callMax];
  static int16_t frames[2 * callMax];
  static int32_t stems[9 * callMax];
  const int pans[9] = {-96, 96, -64, 64, -32, 32, 16, -16, 0};
  const FmStereoGains gains = fmStereoGains(pans, fmAllChannels);
  for (const VgmStep& step : log.steps) {
    if (!step.isWait) {
      fmChipWritePort(chip, 0, step.reg);
      fmChipWritePort(chip, 1, step.value);
      continue;
    }
    for (int done = 0; done < step.reg; done += perCall) {
      const int count = std::min(perCall, step.reg - done);
      switch (mix) {
        case Mix::plain:
          fmChipRender(chip, mono, count);
          break;
        case Mix::masked:
          fmChipRenderMasked(chip, mono, count, fmAllChannels & ~0x10u);
          break;
        case Mix::stems:
          fmChipRenderStems(chip, stems, count);
          break;
        case Mix::stereo:
          fmChipRenderStereo(chip, frames, count, gains);
          break;
      }
    }
    benchmark::DoNotOptimize(mono);
    benchmark::DoNotOptimize(frames);
    benchmark::DoNotOptimize(stems);
  }
}

void runLog(benchmark::State& state, bool rhythm, Mix mix, int perCall) {
  const TestVgm log = worstsongs::logProgram(rhythm, 30);
  for (auto _ : state) {
    FmChip* chip = fmChipCreate(playerClock, playerRate);
    playLog(chip, log, mix, perCall);
    fmChipDestroy(chip);
  }
  benchCountSamples(state, static_cast<double>(log.waitSum()));
}

void BM_Log(benchmark::State& state, bool rhythm, Mix mix) { runLog(state, rhythm, mix, callMax); }

// The argument is the most samples a call renders.
void BM_LogInShortCalls(benchmark::State& state, bool rhythm, Mix mix) {
  runLog(state, rhythm, mix, static_cast<int>(state.range(0)));
}
BENCHMARK_CAPTURE(BM_Log, melodicPlain, false, Mix::plain)->Apply(benchFixedIterations);
BENCHMARK_CAPTURE(BM_Log, melodicMasked, false, Mix::masked)->Apply(benchFixedIterations);
BENCHMARK_CAPTURE(BM_Log, melodicStems, false, Mix::stems)->Apply(benchFixedIterations);
BENCHMARK_CAPTURE(BM_Log, melodicStereo, false, Mix::stereo)->Apply(benchFixedIterations);
BENCHMARK_CAPTURE(BM_Log, rhythmPlain, true, Mix::plain)->Apply(benchFixedIterations);
BENCHMARK_CAPTURE(BM_Log, rhythmStems, true, Mix::stems)->Apply(benchFixedIterations);
BENCHMARK_CAPTURE(BM_Log, rhythmStereo, true, Mix::stereo)->Apply(benchFixedIterations);
// The same logs in short calls: every operator's envelope moving while the
// chip is called a few samples at a time.
BENCHMARK_CAPTURE(BM_LogInShortCalls, melodicPlain, false, Mix::plain)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(5)
    ->Arg(8)
    ->Apply(benchFixedIterations);
BENCHMARK_CAPTURE(BM_LogInShortCalls, rhythmPlain, true, Mix::plain)
    ->Arg(1)
    ->Apply(benchFixedIterations);
BENCHMARK_CAPTURE(BM_LogInShortCalls, rhythmStems, true, Mix::stems)
    ->Arg(1)
    ->Apply(benchFixedIterations);
BENCHMARK_CAPTURE(BM_LogInShortCalls, rhythmStereo, true, Mix::stereo)
    ->Arg(1)
    ->Apply(benchFixedIterations);

}  // namespace

BENCHMARK_MAIN();
