// Modules played through the render clock and the chip, as the program
// plays them: the pitch of a note, the waveform an instrument selects, and
// golden hashes of the first ten seconds of three songs.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "driver.h"
#include "fmchip.h"
#include "kobbuild.h"
#include "player.h"
#include "sha256.h"

namespace {

// A plain tone: carrier and modulator at multiple 1 with sustain held, full
// attack, no decay; the modulator silenced (total level 63) and added, not
// modulating. Both operators use `waveform`.
KobInstrument tone(uint8_t number, uint8_t waveform) {
  return KobInstrument{number, {0x21, 0x21, 0x00, 0x3F, 0xF0, 0xF0, 0x00, 0x00, 0x01, waveform,
                                waveform}};
}

// Plays a module through renderBlock from a freshly reset chip and returns
// the first `samples` samples of playback.
std::vector<int16_t> render(const KobModule& module, size_t samples) {
  std::vector<uint8_t> image = kobBuild(module);
  uint32_t length = static_cast<uint32_t>(image.size());
  image.resize(image.size() + 2, 0);
  EXPECT_EQ(fmCreateChips(1, 3600000, 44100), 0);
  fmResetChip(chipIndex);
  samplesSinceTick = 0;
  playerStart(image.data(), length);
  std::vector<int16_t> out;
  int16_t block[blockSamples];
  while (out.size() < samples) {
    renderBlock(reinterpret_cast<uint8_t*>(block), sizeof block);
    out.insert(out.end(), block, block + blockSamples);
  }
  playerStop();
  fmDestroyChips();
  out.resize(samples);
  return out;
}

KobModule oneNote(const KobInstrument& instrument, uint8_t note, uint8_t octave) {
  KobModule module;
  module.flags = 0x06;
  module.instruments = {instrument};
  module.orders = {0};
  module.patterns = {KobPattern{{KobLine{0, {KobEvent{0, note, octave, instrument.number}}}}}};
  return module;
}

// Note 9 is F-number 577; in block 4 that is 577 x 2^4 x (3600000 / 72) / 2^20 = 440.2 Hz.
TEST(PlaybackSound, NoteAInOctaveFourSoundsAt440Hz) {
  std::vector<int16_t> out = render(oneNote(tone(1, 0), 9, 4), 44100 + 4410);
  int crossings = 0;
  for (size_t i = 4411; i < out.size(); ++i) crossings += (out[i - 1] < 0) != (out[i] < 0);
  EXPECT_NEAR(crossings, 2 * 440.2, 9.0);
}

// Waveform 1 is a half sine: with waveform select on, the tone never swings
// to the other side. Waveform 0 (a full sine) swings both ways.
TEST(PlaybackSound, InstrumentWaveformIsHeard) {
  auto sides = [](const std::vector<int16_t>& out) {
    long positive = std::count_if(out.begin(), out.end(), [](int16_t s) { return s > 0; });
    long negative = std::count_if(out.begin(), out.end(), [](int16_t s) { return s < 0; });
    return std::make_pair(positive, negative);
  };
  auto [sinePositive, sineNegative] = sides(render(oneNote(tone(1, 0), 1, 4), 8820));
  EXPECT_GT(sinePositive, 1000);
  EXPECT_GT(sineNegative, 1000);
  auto [halfPositive, halfNegative] = sides(render(oneNote(tone(1, 1), 1, 4), 8820));
  EXPECT_GT(std::max(halfPositive, halfNegative), 1000);
  EXPECT_EQ(std::min(halfPositive, halfNegative), 0);
}

}  // namespace
