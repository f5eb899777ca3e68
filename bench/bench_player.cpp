// Speed of the player: the song-length search (many songs a second are
// wanted by the tools), sequencer ticks on a busy song, and whole blocks
// through the render clock.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "driver.h"
#include "engine.h"
#include "fmchip.h"
#include "kobbuild.h"
#include "player.h"

namespace {

// A busy song: 16 order positions over 8 patterns, a note with an instrument
// on every channel of every other line, slides and volume effects in between,
// a speed change and a jump back at the end.
std::vector<uint8_t> busySong() {
  KobModule module;
  module.flags = 0x06;
  for (uint8_t n = 1; n <= 9; ++n) {
    KobInstrument instrument{n, {}};
    for (uint8_t k = 0; k < 11; ++k) instrument.data[k] = static_cast<uint8_t>(n * 11 + k);
    module.instruments.push_back(instrument);
  }
  for (uint8_t p = 0; p < 8; ++p) {
    KobPattern pattern;
    for (uint8_t line = 0; line < 64; ++line) {
      KobLine stored{line, {}};
      for (uint8_t c = 0; c < 9; ++c) {
        if (line % 2 == 0)
          stored.events.push_back(KobEvent{c, static_cast<uint8_t>(1 + (line + c) % 12),
                                           static_cast<uint8_t>(2 + c % 5),
                                           static_cast<uint8_t>(1 + c), 10, 3});
        else
          stored.events.push_back(KobEvent{c, 0, 0, 0, static_cast<uint8_t>(c % 2 ? 1 : 3), 4});
      }
      if (p == 3 && line == 32) stored.events.push_back(KobEvent{0, 0, 0, 0, 15, 4});
      pattern.lines.push_back(stored);
    }
    module.patterns.push_back(pattern);
  }
  for (uint8_t i = 0; i < 16; ++i) module.orders.push_back(i % 8);
  module.orders.push_back(0x82);
  std::vector<uint8_t> image = kobBuild(module);
  image.resize(image.size() + 2, 0);
  return image;
}

const std::vector<uint8_t> song = busySong();
const uint32_t songLength = static_cast<uint32_t>(song.size() - 2);

void songLengthSearch(benchmark::State& state) {
  auto scratch = std::make_unique<SongLengthScratch>();
  for (auto _ : state) {
    SongLength length = playerSongLength(song.data(), songLength, int64_t{1} << 40, scratch.get());
    benchmark::DoNotOptimize(length);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel("songs");
}
BENCHMARK(songLengthSearch);

void writeToChip(void* chip, uint8_t reg, uint8_t value) {
  fmChipWritePort(static_cast<FmChip*>(chip), 0, reg);
  fmChipWritePort(static_cast<FmChip*>(chip), 1, value);
}

// Ticks of the sequencer alone, their writes going to a chip.
void sequencerTicks(benchmark::State& state) {
  FmChip* chip = fmChipCreate(chipClockHz, outputSampleRate);
  PlayerState player{};
  int32_t tickSamples = 0;
  HeaderText description;
  const RegisterSink sink{writeToChip, chip};
  sequencerStart(player, song.data(), songLength, &tickSamples, &description);
  sequencerWaveformsOn(sink);
  for (auto _ : state) sequencerTick(player, sink);
  fmChipDestroy(chip);
  state.SetItemsProcessed(state.iterations());
  state.SetLabel("ticks");
}
BENCHMARK(sequencerTicks);

void renderBlocks(benchmark::State& state) {
  Playback playback;
  SongRefusal refusal;
  if (!playbackOpen(playback, song.data(), songLength, &refusal) || !playbackCreateChip(playback)) {
    state.SkipWithError("the song does not open");
    return;
  }
  playerStart(playback);
  uint8_t destination[4096];
  for (auto _ : state) {
    renderBlock(&playback, destination, sizeof destination);
    benchmark::DoNotOptimize(destination);
  }
  playbackClose(playback);
  state.SetItemsProcessed(state.iterations() * blockSamples);
  state.SetLabel("samples");
}
BENCHMARK(renderBlocks);

}  // namespace

BENCHMARK_MAIN();
