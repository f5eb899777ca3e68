// The whole render path, as korvo-render and the sound device drive it:
// player ticks, the render clock and the chip, on the busiest example song;
// and the song-length search on every example.
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "driver.h"
#include "fmchip.h"
#include "player.h"

namespace {

const std::string examples = std::string(KORVO_SOURCE_DIR) + "/examples/";

std::vector<uint8_t> imageOf(const std::string& name) {
  std::ifstream file(examples + name, std::ios::binary);
  std::vector<uint8_t> bytes(std::istreambuf_iterator<char>(file), {});
  bytes.resize(bytes.size() + 2, 0);  // the two zero bytes after the file
  return bytes;
}

// 60 seconds of audio through renderBlock, from a freshly started player;
// "realtime" is seconds of audio per second of wall time.
void wholePath(benchmark::State& state, const char* song) {
  std::vector<uint8_t> image = imageOf(song);
  if (image.size() <= 2) {
    state.SkipWithError("example missing");
    return;
  }
  const int blocks = 60 * 44100 / blockSamples;
  uint8_t block[blockSamples * 2];
  for (auto _ : state) {
    fmCreateChips(1, 3600000, 44100);
    fmResetChip(chipIndex);
    samplesSinceTick = 0;
    playerStart(image.data(), static_cast<uint32_t>(image.size() - 2));
    for (int b = 0; b < blocks; ++b) renderBlock(block, sizeof block);
    benchmark::DoNotOptimize(block);
    playerStop();
    fmDestroyChips();
  }
  state.counters["realtime"] = benchmark::Counter(
      double(blocks) * blockSamples / 44100.0 * double(state.iterations()),
      benchmark::Counter::kIsRate);
}

void songLength(benchmark::State& state, const char* song) {
  std::vector<uint8_t> image = imageOf(song);
  for (auto _ : state) {
    SongLength length = playerSongLength(image.data(), static_cast<uint32_t>(image.size() - 2),
                                         3600LL * 44100);
    benchmark::DoNotOptimize(length);
  }
}

}  // namespace

BENCHMARK_CAPTURE(wholePath, canon, "canon.kob")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(songLength, greensleeves, "greensleeves.kob")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(songLength, canon, "canon.kob")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(songLength, mountain_king, "mountain_king.kob")->Unit(benchmark::kMillisecond);


BENCHMARK_MAIN();
