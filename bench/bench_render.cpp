// The whole render path, as korvo-render and the sound device drive it:
// player ticks, the render clock and the chip, on the busiest example song
// and on a built song that keeps all eighteen operators sounding; and the
// song-length search on every example.
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "bench_counts.h"
#include "driver.h"
#include "engine.h"
#include "fmchip.h"
#include "kobbuild.h"
#include "player.h"

namespace {

const std::string examples = std::string(KORVO_SOURCE_DIR) + "/examples/";

std::vector<uint8_t> imageOf(const std::string& name) {
  std::ifstream file(examples + name, std::ios::binary);
  std::vector<uint8_t> bytes(std::istreambuf_iterator<char>(file), {});
  bytes.resize(bytes.size() + 2, 0);  // the two zero bytes after the file
  return bytes;
}

/*
** All eighteen operators sounding, their envelopes never at rest: one
** instrument with tremolo and vibrato on both operators, no sustain hold
** (a sustained note keeps falling at its release rate), a moderate attack
** and decay, and feedback on the FM connection. Every channel strikes a new
** note every four lines, the channels a line apart, so that at any moment
** some are attacking, some decaying and the rest falling; between the
** notes a slow volume slide keeps the carrier levels moving too.
*/
std::vector<uint8_t> eighteenOperatorSong() {
  KobModule module;
  module.flags = 0x03;  // speed 3, 50 ticks a second
  // 0x20 c, 0x20 m, 0x40 c, 0x40 m, 0x60 c, 0x60 m, 0x80 c, 0x80 m, 0xC0, 0xE0 c, 0xE0 m
  module.instruments.push_back(
      {1, {0xC1, 0xC2, 0x00, 0x12, 0xB3, 0xC2, 0x32, 0x43, 0x0A, 0x00, 0x00}});
  KobPattern pattern;
  for (uint8_t line = 0; line < 64; ++line) {
    KobLine stored{line, {}};
    for (uint8_t c = 0; c < 9; ++c) {
      if ((line + c) % 4 == 0)
        stored.events.push_back(KobEvent{c, static_cast<uint8_t>(1 + (line / 4 + 5 * c) % 12),
                                         static_cast<uint8_t>(2 + c % 4), 1, 0, 0});
      else
        stored.events.push_back(KobEvent{c, 0, 0, 0, 10, 2});
    }
    pattern.lines.push_back(stored);
  }
  module.patterns.push_back(pattern);
  module.orders = {0};
  std::vector<uint8_t> image = kobBuild(module);
  image.resize(image.size() + 2, 0);
  return image;
}

constexpr int secondsRendered = 60;
constexpr int blocksRendered = secondsRendered * outputSampleRate / blockSamples;

// The measured loop, apart so that callgrind can count it alone
// (--toggle-collect): one song's blocks from the start of playback.
[[gnu::noinline]] void renderSong(Playback& playback) {
  uint8_t block[blockSamples * 2];
  for (int b = 0; b < blocksRendered; ++b) renderBlock(&playback, block, sizeof block);
  benchmark::DoNotOptimize(block);
}

// 60 seconds of audio through renderBlock, from a freshly opened song on a
// fresh chip (the opening is not timed).
void wholePath(benchmark::State& state, std::vector<uint8_t> image) {
  if (image.size() <= 2) {
    state.SkipWithError("example missing");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    Playback playback;
    SongRefusal refusal;
    bool ready = playbackOpen(playback, image.data(), image.size() - 2, &refusal) &&
                 playbackCreateChip(playback);
    if (ready) playerStart(playback);
    state.ResumeTiming();
    if (!ready) {
      state.SkipWithError("the song does not open");
      break;
    }
    renderSong(playback);
    state.PauseTiming();
    playbackClose(playback);
    state.ResumeTiming();
  }
  benchCountSamples(state, double{blocksRendered} * blockSamples);
}

void songLength(benchmark::State& state, const char* song) {
  std::vector<uint8_t> image = imageOf(song);
  auto scratch = std::make_unique<SongLengthScratch>();
  for (auto _ : state) {
    SongLength length = playerSongLength(image.data(), static_cast<uint32_t>(image.size() - 2),
                                         int64_t{3600} * outputSampleRate, scratch.get());
    benchmark::DoNotOptimize(length);
  }
}

}  // namespace

BENCHMARK_CAPTURE(wholePath, canon, imageOf("canon.kob"))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Apply(benchFixedIterations);
BENCHMARK_CAPTURE(wholePath, eighteenOperators, eighteenOperatorSong())
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Apply(benchFixedIterations);
BENCHMARK_CAPTURE(songLength, greensleeves, "greensleeves.kob")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(songLength, canon, "canon.kob")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(songLength, mountain_king, "mountain_king.kob")->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
