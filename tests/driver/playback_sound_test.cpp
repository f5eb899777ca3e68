// Modules played through the render clock and the chip, as the program
// plays them: the pitch of a note, the waveform an instrument selects, and
// golden hashes of the first ten seconds of three songs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "driver.h"
#include "fmchip.h"
#include "kobbuild.h"
#include "program_blocks.h"
#include "sha256.h"

namespace {

// A plain tone: carrier and modulator at multiple 1 with sustain held, full
// attack, no decay; the modulator silenced (total level 63) and added, not
// modulating. Both operators use `waveform`.
KobInstrument tone(uint8_t number, uint8_t waveform) {
  return KobInstrument{number,
                       {0x21, 0x21, 0x00, 0x3F, 0xF0, 0xF0, 0x00, 0x00, 0x01, waveform, waveform}};
}

// Plays a module file as the program does and returns the first `samples`
// samples of playback.
std::vector<int16_t> renderFile(const std::vector<uint8_t>& file, size_t samples) {
  return programBlocks(file, samples);
}

std::vector<int16_t> render(const KobModule& module, size_t samples) {
  return renderFile(kobBuild(module), samples);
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

// Three songs for the golden hashes. Between them they use instruments of
// every waveform, FM and additive connection and feedback; notes, key offs
// and instrument changes; every continuous effect; both tick rates; speed
// changes, order-list jumps and line jumps; and the safety paths: a pattern
// offset of 0, an undefined instrument, events the format cannot hold and a
// pattern whose last stored line is followed by another pattern's data.
std::vector<KobInstrument> instruments() {
  return {
      KobInstrument{1, {0x21, 0x21, 0x10, 0x1A, 0xF2, 0xF4, 0x43, 0x55, 0x0A, 0x00, 0x00}},
      KobInstrument{2, {0x01, 0x02, 0x4C, 0x20, 0xD4, 0xA3, 0x25, 0x36, 0x06, 0x01, 0x02}},
      KobInstrument{3, {0x62, 0xE1, 0x08, 0x2C, 0xF8, 0xF8, 0x1F, 0x2F, 0x01, 0x03, 0x01}},
      KobInstrument{17, {0x24, 0x31, 0x88, 0x12, 0x96, 0x87, 0x12, 0x34, 0x0E, 0x02, 0x03}},
  };
}

KobModule melodySong() {
  KobModule module;
  module.flags = 0x04;
  module.instruments = instruments();
  module.orders = {0, 1, 0, 1};
  KobPattern verse;
  KobPattern answer;
  for (uint8_t line = 0; line < 64; line += 2) {
    KobLine a{line, {}};
    KobLine b{line, {}};
    for (uint8_t c = 0; c < 6; ++c) {
      uint8_t note = static_cast<uint8_t>(1 + (line / 2 + c * 3) % 12);
      uint8_t octave = static_cast<uint8_t>(2 + c % 4);
      if ((line / 2 + c) % 4 == 0)
        a.events.push_back(KobEvent{c, note, octave, static_cast<uint8_t>(1 + c % 3), 12,
                                    static_cast<uint8_t>(40 + c * 4)});
      if ((line / 2 + c) % 4 == 2) a.events.push_back(KobEvent{c, 15, 0});
      if ((line / 2 + c) % 3 == 0)
        b.events.push_back(KobEvent{c, note, static_cast<uint8_t>(octave + 1),
                                    static_cast<uint8_t>(c % 2 ? 17 : 2)});
    }
    if (!a.events.empty()) verse.lines.push_back(a);
    if (!b.events.empty()) answer.lines.push_back(b);
  }
  module.patterns = {verse, answer};
  return module;
}

KobModule effectsSong() {
  KobModule module;
  module.flags = 0x43;  // speed 3 at 18 ticks a second
  module.instruments = instruments();
  module.orders = {0, 1, 0x80};
  KobPattern slides;
  slides.lines = {
      KobLine{0, {KobEvent{0, 1, 4, 1}, KobEvent{1, 5, 3, 2}, KobEvent{2, 8, 5, 3, 10, 60}}},
      KobLine{1, {KobEvent{0, 0, 0, 0, 1, 20}, KobEvent{1, 0, 0, 0, 2, 9}}},
      KobLine{2, {KobEvent{0, 0, 0, 0, 1, 20}, KobEvent{2, 0, 0, 0, 10, 7}}},
      KobLine{3, {KobEvent{0, 12, 5, 0, 3, 30}, KobEvent{1, 0, 0, 0, 2, 127}}},
      KobLine{4, {KobEvent{0, 0, 0, 0, 3, 0}, KobEvent{3, 3, 4, 17, 5, 12}}},
      KobLine{5, {KobEvent{0, 0, 0, 0, 5, 55}, KobEvent{3, 0, 0, 0, 15, 5}}},
      KobLine{9, {KobEvent{4, 10, 2, 2}, KobEvent{4, 0, 0, 0, 1, 90}}},
      KobLine{20, {KobEvent{5, 6, 6, 3, 12, 100}, KobEvent{0, 0, 0, 0, 13, 8}}},
  };
  KobPattern second;
  second.lines = {
      KobLine{4, {KobEvent{6, 2, 3, 1}}},
      KobLine{8, {KobEvent{6, 9, 4, 0, 3, 4}, KobEvent{7, 4, 1, 17, 15, 2}}},
      KobLine{9, {KobEvent{6, 0, 0, 0, 3, 0}, KobEvent{7, 0, 0, 0, 2, 3}}},
      KobLine{10, {KobEvent{6, 0, 0, 0, 3, 0}, KobEvent{8, 11, 7, 3, 10, 49}}},
      KobLine{40, {KobEvent{8, 15, 0}, KobEvent{0, 0, 0, 0, 15, 0}}},
      KobLine{41, {KobEvent{1, 7, 4, 2}}},
      KobLine{50, {KobEvent{0, 0, 0, 0, 15, 3}, KobEvent{1, 0, 0, 0, 13, 0}}},
  };
  module.patterns = {slides, second};
  return module;
}

KobModule structureSong() {
  KobModule module;
  module.flags = 0x02;
  module.hasDescription = true;
  module.description = "structure";
  module.instruments = instruments();
  module.orders = {0, 1, 2, 3, 1, 0x82};
  KobPattern first;  // stored lines end at 6; pattern 1's data follows it
  first.lines = {
      KobLine{0,
              {KobEvent{0, 1, 3, 1}, KobEvent{12, 3, 3, 2}, KobEvent{1, 13, 4, 2},
               KobEvent{2, 15, 0, 3, 3, 4}, KobEvent{3, 4, 4, 9}}},
      KobLine{6, {KobEvent{4, 6, 4, 17, 15, 0}}},
  };
  KobPattern second;
  second.lines = {KobLine{10, {KobEvent{5, 8, 3, 2, 15, 2}}},
                  KobLine{30, {KobEvent{6, 1, 5, 3}, KobEvent{5, 0, 0, 0, 13, 40}}}};
  KobPattern third;
  third.lines = {KobLine{3, {KobEvent{7, 5, 2, 1}}}, KobLine{44, {KobEvent{7, 5, 3}}},
                 KobLine{63, {KobEvent{8, 12, 4, 17, 13, 5}}}};
  module.patterns = {first, second, third, KobPattern{}};
  return module;
}

std::string hashOfFirstTenSeconds(const KobModule& module, bool offsetZeroForPattern3 = false) {
  std::vector<uint8_t> file = kobBuild(module);
  if (offsetZeroForPattern3) {
    // The offset table follows the order list: after the header, the
    // description and its zero, the instruments and their end, the count.
    size_t table = 18 + module.description.size() + 1 + 12 * module.instruments.size() + 1 + 1 +
                   module.orders.size();
    size_t offset = file[table + 6] | (file[table + 7] << 8);
    EXPECT_EQ(file[offset], 0xFF) << "entry 3 of the offset table is not where it was sought";
    file[table + 6] = 0;
    file[table + 7] = 0;
  }
  std::vector<int16_t> samples = renderFile(file, 441000);
  int peak = 0;
  for (int16_t sample : samples) peak = std::max(peak, std::abs(int{sample}));
  EXPECT_GT(peak, 1000) << "the song is close to silent";
  return testsupport::sha256Hex(samples.data(), samples.size() * sizeof(int16_t));
}

// The player's, the render clock's and the chip's rules together: a change in
// any of the three shows here. 441000 samples, little-endian, from the start
// of playback. A deliberate change to those rules regenerates the hashes:
// print hashOfFirstTenSeconds of each song and paste it below.
TEST(PlaybackSound, GoldenFirstTenSeconds) {
  testing::internal::CaptureStdout();
  std::string melody = hashOfFirstTenSeconds(melodySong());
  std::string effects = hashOfFirstTenSeconds(effectsSong());
  std::string structure = hashOfFirstTenSeconds(structureSong(), true);
  // The playback prints nothing itself: showing the description is the
  // program's part.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(melody, "ade1960c1a9aafe6d934c51632b455db223e464a6bc75f42aae41afca2cd7490");
  EXPECT_EQ(effects, "7e987ea26c4f779b67ed2b8d423f8fae0ed58c7b2cdc9df9f49a00e896e7bc67");
  EXPECT_EQ(structure, "fdeab63d91172cb1294ae5b23756335e67736a67807020bcfda07e34c0d8678b");
}

}  // namespace
