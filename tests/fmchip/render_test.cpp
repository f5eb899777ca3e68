// Tests of sample generation: silence, the attenuation limit, waveforms,
// the two connections and feedback, clipping, the rhythm section and its
// operator cache, notes programmed through the ports and measured in the
// output, and a golden hash of a fixed register program.
#include "chip_fixture.h"
#include "sha256.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The output of an operator at attenuation `level` (level units) and wave
// position p of waveform w, from the shared tables: what one lookup gives.
int32_t tableValue(uint32_t level, uint32_t w, uint32_t p) {
  uint32_t i = level * 16 + static_cast<uint32_t>(waveTables[w * 1024 + p]);
  return i < static_cast<uint32_t>(amplitudeSize) ? amplitudeTable[i] : 0;
}

class RenderTest : public ChipFixture {
 protected:
  int16_t renderOne() {
    int16_t sample = 0;
    fmRender(0, &sample, 1);
    return sample;
  }
  std::vector<int16_t> render(int count) {
    std::vector<int16_t> out(count);
    for (int16_t& s : out) fmRender(0, &s, 1);
    return out;
  }
  // An operator that sounds at a fixed attenuation and wave position: the
  // envelope is off (so it never moves) and the phase never advances.
  void fix(FmOperator& o, int32_t level, uint32_t position) {
    o.envPhase = fmEnvOff;
    o.envLevel = level;
    o.phaseStep = 0;
    o.phase = position << 16;
  }
  std::vector<unsigned char> snapshot() const {
    const auto* bytes = reinterpret_cast<const unsigned char*>(chip);
    return {bytes, bytes + sizeof(FmChip)};
  }

  // A loud held sine on channel 0: carrier at total level 0 with the
  // fastest attack and sustain held; the modulator never leaves silence
  // (attack rate 0) and releases at once.
  void programSine(int fnum, int block, int multipleField) {
    write(0x20, 0x20);
    write(0x40, 0x3F);
    write(0x60, 0x00);
    write(0x80, 0x0F);
    write(0x23, 0x20 | multipleField);
    write(0x43, 0x00);
    write(0x63, 0xF0);
    write(0x83, 0x08);
    write(0xA0, fnum & 0xFF);
    write(0xB0, 0x20 | (block << 2) | (fnum >> 8));
  }
};

TEST_F(RenderTest, FreshOrResetChipRendersZeros) {
  for (int16_t s : render(4096)) ASSERT_EQ(s, 0);

  // A sounding chip, with feedback history in its first operators, falls
  // silent at once when reset.
  programSine(0x2AE, 4, 1);
  write(0x40, 0x00);
  write(0x60, 0xF0);
  write(0xC0, 0x0E);
  write(0xB0, 0x31);
  int loud = 0;
  for (int16_t s : render(2000)) loud += s != 0;
  ASSERT_GT(loud, 1000);
  ASSERT_NE(op(0, 0).lastOutput, 0);
  fmResetChip(0);
  for (int16_t s : render(4096)) ASSERT_EQ(s, 0);
}

TEST_F(RenderTest, EmptyCountOrBadIndexTouchesNothing) {
  programSine(0x2AE, 4, 1);
  render(100);
  const std::vector<unsigned char> before = snapshot();
  const struct {
    int index, count;
  } calls[] = {{0, 0}, {0, -1}, {0, -1000}, {1, 4}, {-1, 4}, {fmMaxChips, 4}, {1000, 4}};
  for (auto c : calls) {
    int16_t buffer[4] = {111, 222, 333, 444};
    fmRender(c.index, buffer, c.count);
    EXPECT_EQ(buffer[0], 111) << c.index << ", " << c.count;
    EXPECT_EQ(buffer[3], 444) << c.index << ", " << c.count;
    EXPECT_TRUE(snapshot() == before) << c.index << ", " << c.count;
  }
}

/*
** 383 level units is the last audible attenuation, 384 the first silent
** one, however the sum is made up: total level, envelope and tremolo (26 at
** the deep peak, entry 108 of the triangle).
*/
TEST_F(RenderTest, AttenuationLimitIs383) {
  const struct {
    int32_t levelTotal, envLevel;
    bool tremolo;
    int16_t expected;
  } cases[] = {
      {0, 383, false, 1},
      {0, 384, false, 0},
      {100, 283, false, 1},
      {100, 284, false, 0},
      {0, 357, true, 1},
      {0, 358, true, 0},
      {0, 0, true, static_cast<int16_t>(tableValue(26, 0, 256))},
  };
  ASSERT_EQ(tableValue(383, 0, 256), 1);  // 4084 >> 11
  for (auto c : cases) {
    FmOperator& carrier = op(0, 1);
    fix(carrier, c.envLevel, 256);
    carrier.levelTotal = c.levelTotal;
    carrier.tremoloMask = c.tremolo ? ~0u : 0u;
    chip->tremoloDeep = 0x80;
    chip->tremoloPhase = (108u << 24) - chip->tremoloStep;
    EXPECT_EQ(renderOne(), c.expected)
        << c.levelTotal << " + " << c.envLevel << (c.tremolo ? " + 26" : "");
  }
}

// Every waveform at full level over a whole cycle; the silent parts of the
// half sine and the quarter pulses are exact zeros.
TEST_F(RenderTest, WaveformsAndSilentMarkers) {
  write(0x01, 0x20);
  FmOperator& carrier = op(0, 1);
  for (uint32_t w = 0; w < 4; ++w) {
    write(0xE3, static_cast<int>(w));
    ASSERT_EQ(carrier.waveOffset, w * 1024);
    for (uint32_t p = 0; p < 1024; ++p) {
      fix(carrier, 0, p);
      int16_t s = renderOne();
      bool silent = (w == 1 && (p & 0x200)) || (w == 3 && (p & 0x100));
      if (silent)
        ASSERT_EQ(s, 0) << "waveform " << w << " position " << p;
      else
        ASSERT_EQ(s, tableValue(0, w, p)) << "waveform " << w << " position " << p;
      ASSERT_NE(silent, s != 0) << "waveform " << w << " position " << p;
    }
  }
  const struct {
    uint32_t w, p;
    int16_t expected;
  } peaks[] = {{0, 256, 4084},
               {0, 768, -4084},
               {1, 256, 4084},
               {2, 768, 4084},
               {3, 0x2C0, static_cast<int16_t>(tableValue(0, 0, 0xC0))}};
  for (auto c : peaks) {
    write(0xE3, static_cast<int>(c.w));
    fix(carrier, 0, c.p);
    EXPECT_EQ(renderOne(), c.expected) << "waveform " << c.w << " position " << c.p;
  }
}

// With the additive connection and a silent second operator the channel
// plays the first operator one sample late.
TEST_F(RenderTest, AdditiveConnectionIsOneSampleLate) {
  write(0xC0, 0x01);
  FmOperator& first = op(0, 0);
  fix(first, 0, 100);
  first.phaseStep = 37u << 16;
  std::vector<int16_t> out = render(60);
  EXPECT_EQ(out[0], 0);
  for (uint32_t n = 1; n < out.size(); ++n)
    ASSERT_EQ(out[n], tableValue(0, 0, (100 + 37 * (n - 1)) & 1023)) << "sample " << n;
}

// With the FM connection the first operator's raw output moves the second
// operator's wave position, one sample after it was computed.
TEST_F(RenderTest, FrequencyModulationIsOneSampleLateAndUnscaled) {
  fix(op(0, 0), 0, 256);  // outputs 4084
  fix(op(0, 1), 0, 0);
  std::vector<int16_t> out = render(3);
  EXPECT_EQ(out[0], tableValue(0, 0, 0));
  EXPECT_EQ(out[1], tableValue(0, 0, 4084 & 1023));
  EXPECT_EQ(out[2], out[1]);
  EXPECT_NE(out[0], out[1]);
}

/*
** Feedback moves the first operator's wave position by the floor of the sum
** of its last two outputs over 2^(9 - FB), whatever the phase's fraction
** below the wave position; with FB 0 the history has no effect, and it is
** shifted along in every case, also when silent.
*/
TEST_F(RenderTest, FeedbackUsesTheLastTwoOutputs) {
  const struct {
    int feedback;
    int32_t h0, h1;
    uint32_t start, expected;
    uint32_t fraction = 0;
  } cases[] = {
      {0, 3000, -1234, 100, 100},    {7, 512, 512, 254, 510},       {7, -1, 0, 256, 255},
      {7, 4084, 4084, 0, 1018},      {1, -4084, -4084, 0, 992},     {1, 4084, 4084, 0, 31},
      {1, -1, 0, 0, 1023},           {4, 4084, 4084, 10, 265},      {4, -4084, 4084, 10, 10},
      {1, 255, 0, 300, 300, 0xFFFF}, {1, 256, 0, 300, 301, 0xFFFF},
  };
  for (auto c : cases) {
    write(0xC0, c.feedback << 1);
    FmOperator& first = op(0, 0);
    fix(first, 0, c.start);
    first.phase |= c.fraction;
    first.previousOutput = c.h0;
    first.lastOutput = c.h1;
    renderOne();
    EXPECT_EQ(first.previousOutput, c.h1);
    EXPECT_EQ(first.lastOutput, tableValue(0, 0, c.expected))
        << "FB " << c.feedback << ", " << c.h0 << " + " << c.h1;
  }
  FmOperator& first = op(0, 0);
  first.envLevel = 511;
  first.previousOutput = 5;
  first.lastOutput = 6;
  renderOne();
  EXPECT_EQ(first.previousOutput, 6);
  EXPECT_EQ(first.lastOutput, 0);
}

TEST_F(RenderTest, LoudChannelsClipTo16Bits) {
  const struct {
    int channels;
    uint32_t position;
    int16_t expected;
  } cases[] = {{9, 256, 32767}, {9, 768, -32768}, {8, 256, 8 * 4084}, {8, 768, -8 * 4084}};
  for (auto c : cases) {
    for (int ch = 0; ch < 9; ++ch) fix(op(ch, 1), ch < c.channels ? 0 : 511, c.position);
    EXPECT_EQ(renderOne(), c.expected) << c.channels << " channels at " << c.position;
  }
}

/*
** The hi-hat, snare and cymbal wave positions from the hi-hat's phase bits
** 2, 3, 7 and 8, the cymbal's bits 3 and 5 and the noise bit. Each
** instrument is heard alone, doubled, on the sine.
*/
TEST_F(RenderTest, RhythmWavePositions) {
  const struct {
    uint32_t hat, cymbal, noise;
    uint32_t hatAt, snareAt, cymbalAt;
  } cases[] = {
      {0x000, 0x000, 0, 0x0D0, 0x100, 0x100}, {0x000, 0x000, 1, 0x034, 0x000, 0x100},
      {0x004, 0x000, 0, 0x234, 0x100, 0x300}, {0x084, 0x000, 1, 0x034, 0x000, 0x100},
      {0x008, 0x000, 1, 0x2D0, 0x000, 0x300}, {0x100, 0x008, 0, 0x234, 0x200, 0x300},
      {0x100, 0x028, 1, 0x034, 0x300, 0x100}, {0x080, 0x020, 0, 0x234, 0x100, 0x300},
      {0x3FF, 0x3FF, 1, 0x2D0, 0x300, 0x300},
  };
  write(0xBD, 0x20);
  FmOperator* drums[3] = {&op(7, 0), &op(7, 1), &op(8, 1)};
  for (auto c : cases) {
    const uint32_t expectedAt[3] = {c.hatAt, c.snareAt, c.cymbalAt};
    for (int heard = 0; heard < 3; ++heard) {
      for (FmOperator* d : drums) fix(*d, d == drums[heard] ? 0 : 511, 0);
      op(7, 0).phase = c.hat << 16;
      op(8, 1).phase = c.cymbal << 16;
      chip->noiseShifter = c.noise | 0x2A0;
      EXPECT_EQ(renderOne(), 2 * tableValue(0, 0, expectedAt[heard]))
          << "instrument " << heard << ", hi-hat " << c.hat << ", cymbal " << c.cymbal << ", noise "
          << c.noise;
    }
  }
}

// The tom-tom plays its own phase; every drum reads its own waveform, and
// a drum is twice as loud as a melodic operator.
TEST_F(RenderTest, TomTomAndDrumWaveforms) {
  write(0x01, 0x20);
  write(0xBD, 0x20);
  fix(op(8, 0), 0, 256);
  EXPECT_EQ(renderOne(), 2 * 4084);
  fix(op(8, 0), 40, 700);
  EXPECT_EQ(renderOne(), 2 * tableValue(40, 0, 700));
  op(8, 0).envLevel = 511;

  // The hi-hat's bit 2 (the hi-hat itself silent) puts the cymbal at 0x300:
  // the trough of the sine, the peak of the rectified sine, and silence on
  // the half sine.
  fix(op(8, 1), 0, 0);
  op(7, 0).phase = 0x004u << 16;
  EXPECT_EQ(renderOne(), -2 * 4084);
  write(0xF5, 2);
  EXPECT_EQ(renderOne(), 2 * 4084);
  write(0xF5, 1);
  EXPECT_EQ(renderOne(), 0);
}

/*
** The bass drum's first operator only modulates: its previous output moves
** the second operator with the FM connection, and with the additive
** connection it is not heard at all. In melodic mode the same additive
** channel plays it. Channels 7 and 8 keep their first-operator history.
*/
TEST_F(RenderTest, BassDrumFirstOperatorOnlyModulates) {
  const struct {
    int rhythm, connection;
    int32_t expected;
  } cases[] = {
      {0x20, 0, 2 * tableValue(0, 0, 1000)},
      {0x20, 1, 2 * tableValue(0, 0, 0)},
      {0x00, 1, 1000 + tableValue(0, 0, 0)},
      {0x00, 0, tableValue(0, 0, 1000)},
  };
  for (auto c : cases) {
    write(0xBD, c.rhythm);
    write(0xC6, c.connection);
    fix(op(6, 0), 511, 0);
    op(6, 0).lastOutput = 1000;
    fix(op(6, 1), 0, 0);
    for (int ch : {7, 8}) {
      op(ch, 0).previousOutput = 45;
      op(ch, 0).lastOutput = 123;
    }
    EXPECT_EQ(renderOne(), c.expected) << "rhythm " << c.rhythm << ", connection " << c.connection;
    EXPECT_EQ(op(6, 0).previousOutput, 1000);
    EXPECT_EQ(op(6, 0).lastOutput, 0);
    if (c.rhythm) {
      for (int ch : {7, 8}) {
        EXPECT_EQ(op(ch, 0).previousOutput, 45);
        EXPECT_EQ(op(ch, 0).lastOutput, 123);
      }
    }
  }
}

// The rhythm operators are taken from the chip being rendered, also after
// another chip was rendered or the chips were made anew.
TEST_F(RenderTest, RhythmOperatorsFollowTheChip) {
  fmDestroyChips();
  ASSERT_EQ(fmCreateChips(2, 3600000, 44100), 0);
  for (int index : {0, 1}) {
    FmChip* c = fmTableChip(index);
    fmWritePort(index, 0, 0xBD);
    fmWritePort(index, 1, 0x20);
    FmOperator& tom = c->channels[8].ops[0];
    fix(tom, index == 0 ? 0 : 511, 256);
  }
  int16_t sample = 0;
  fmRender(1, &sample, 1);
  EXPECT_EQ(sample, 0);
  fmRender(0, &sample, 1);
  EXPECT_EQ(sample, 2 * 4084);
  fmRender(1, &sample, 1);
  EXPECT_EQ(sample, 0);

  fmDestroyChips();
  ASSERT_EQ(fmCreateChips(1, 3600000, 44100), 0);
  chip = fmTableChip(0);
  write(0xBD, 0x20);
  fix(op(8, 0), 0, 768);
  EXPECT_EQ(renderOne(), -2 * 4084);
}

/*
** A register write between two samples reaches the very next sample's
** clocks: the frequency multiple and the vibrato bit change the phase step
** of a vibrato channel whose F-number stays the same, and the sustain-hold
** bit stops and restarts a falling sustain.
*/
TEST_F(RenderTest, WritesReachTheNextSamplesClocks) {
  write(0xBD, 0x40);  // deep vibrato
  write(0x23, 0x41);  // carrier: vibrato, multiple 1
  write(0x63, 0xFF);
  write(0x83, 0x04);  // sustain level 0, a slow release
  write(0xA0, 0xFF);
  write(0xB0, 0x33);  // key on, block 4, F-number 0x3FF: vibrato moves it
  FmOperator& carrier = op(0, 1);
  auto stepOfNextSample = [&] {
    chip->vibratoPhase = 0;  // stay in the first vibrato column
    uint32_t before = carrier.phase;
    renderOne();
    return carrier.phase - before;
  };
  const uint32_t vibratoStep = stepOfNextSample();
  EXPECT_NE(vibratoStep, carrier.phaseStep);
  write(0x23, 0x42);  // multiple 2: twice the vibrato step
  EXPECT_EQ(stepOfNextSample(), 2 * vibratoStep);
  write(0x23, 0x02);  // vibrato off: the plain step
  EXPECT_EQ(stepOfNextSample(), carrier.phaseStep);

  // Decay reaches sustain level 0 at once; without hold the sustain falls.
  render(3000);
  ASSERT_EQ(carrier.envPhase, fmEnvSustain);
  const int32_t falling = carrier.envLevel;
  render(3000);
  ASSERT_GT(carrier.envLevel, falling);
  write(0x23, 0x22);  // hold
  const int32_t held = carrier.envLevel;
  render(3000);
  EXPECT_EQ(carrier.envLevel, held);
  write(0x23, 0x02);  // let go again
  render(3000);
  EXPECT_GT(carrier.envLevel, held);
}

// The frequency of a rendered note, from its upward zero crossings
// interpolated between samples.
double measuredFrequency(const std::vector<int16_t>& s) {
  double first = -1, last = -1;
  int crossings = 0;
  for (size_t i = 1; i < s.size(); ++i) {
    if (s[i - 1] < 0 && s[i] >= 0) {
      double t = static_cast<double>(i - 1) + static_cast<double>(-s[i - 1]) / (s[i] - s[i - 1]);
      if (crossings == 0) first = t;
      last = t;
      ++crossings;
    }
  }
  if (crossings < 3) return 0;
  return (crossings - 1) * 44100.0 / (last - first);
}

/*
** A note programmed by hand sounds at F-number * 2^block * (clock / 72) /
** 2^20 Hz times the frequency multiple: 50000 chip samples a second at the
** player's clock.
*/
TEST_F(RenderTest, NotesSoundAtTheirFrequency) {
  const struct {
    int fnum, block, multipleField;
  } notes[] = {{0x3FF, 0, 1}, {0x200, 2, 1}, {0x159, 4, 1}, {0x2AE, 5, 1},
               {0x1FF, 7, 1}, {0x159, 4, 2}, {0x200, 2, 2}, {0x2AE, 3, 4}};
  for (auto n : notes) {
    programSine(n.fnum, n.block, n.multipleField);
    render(2000);
    double expected = n.fnum * std::ldexp(1.0, n.block) * 50000.0 / 1048576.0 * n.multipleField;
    double measured = measuredFrequency(render(2 * 44100));
    EXPECT_NEAR(measured, expected, expected * 0.005)
        << "F-number " << n.fnum << " block " << n.block;
    write(0xB0, 0);
    render(44100);
  }
}

TEST_F(RenderTest, ReleasedNoteEndsInExactSilence) {
  programSine(0x2AE, 4, 1);
  render(4000);
  ASSERT_EQ(op(0, 1).envLevel, 0);
  write(0xB0, 0x12);  // key off
  EXPECT_EQ(op(0, 1).envPhase, fmEnvRelease);
  std::vector<int16_t> tail = render(44100);
  int lastSound = -1;
  for (int i = 0; i < static_cast<int>(tail.size()); ++i)
    if (tail[i] != 0) lastSound = i;
  EXPECT_GT(lastSound, 100);    // the release takes a while
  EXPECT_LT(lastSound, 30000);  // and ends
  EXPECT_EQ(op(0, 0).envPhase, fmEnvOff);
  EXPECT_EQ(op(0, 1).envPhase, fmEnvOff);
  EXPECT_EQ(op(0, 1).envLevel, 511);
}

/*
** A fixed register program of a few seconds: FM and additive channels with
** feedback, every waveform, tremolo and vibrato at both depths, key-scale
** rate and level, note select, pitch changes, releases, and rhythm mode
** switched on and off. Events fall between samples, as playback has them.
*/
struct Write {
  int at, reg, value;
};

std::vector<Write> goldenProgram() {
  std::vector<Write> w = {{0, 0x01, 0x20}, {0, 0x08, 0x40}, {0, 0xBD, 0xC0}};
  const int firstSlot[9] = {0x00, 0x01, 0x02, 0x08, 0x09, 0x0A, 0x10, 0x11, 0x12};
  for (int ch = 0; ch < 9; ++ch) {
    int m = firstSlot[ch], c = m + 3;
    w.push_back({0, 0x20 + m, (ch * 0x35 + 0x41) & 0xFF});
    w.push_back({0, 0x20 + c, (ch * 0x53 + 0x21) & 0xFF});
    w.push_back({0, 0x40 + m, (ch * 0x1B + 0x10) & 0xFF});
    w.push_back({0, 0x40 + c, (ch * 0x47) & 0xC7});
    w.push_back({0, 0x60 + m, 0xF0 | (ch % 5 + 1)});
    w.push_back({0, 0x60 + c, (0xA0 + 0x10 * (ch % 6)) | (ch % 3 + 2)});
    w.push_back({0, 0x80 + m, (ch * 0x17 + 0x24) & 0xFF});
    w.push_back({0, 0x80 + c, 0x30 | (ch % 7 + 3)});
    w.push_back({0, 0xE0 + m, ch % 4});
    w.push_back({0, 0xE0 + c, (ch + 1) % 4});
    w.push_back({0, 0xC0 + ch, ((ch % 8) << 1) | (ch == 1 || ch == 4)});
    int fnum = 0x120 + 0x51 * ch;
    w.push_back({0, 0xA0 + ch, fnum & 0xFF});
    w.push_back({0, 0xB0 + ch, 0x20 | ((1 + ch % 7) << 2) | (fnum >> 8)});
  }
  const Write later[] = {
      {22050, 0xB0, 0x12},  {22050, 0xB2, 0x0E},  {30000, 0xBD, 0x00},  {33075, 0xA3, 0x99},
      {44100, 0xA0, 0x44},  {44100, 0xB0, 0x33},  {50000, 0x08, 0x00},  {50000, 0xA5, 0x10},
      {66150, 0xBD, 0xFF},  {70000, 0xBD, 0xEA},  {77000, 0xBD, 0xF5},  {80000, 0xC6, 0x01},
      {88200, 0xBD, 0xE0},  {90000, 0xBD, 0x3F},  {99225, 0xBD, 0x40},  {99225, 0xB6, 0x2A},
      {99225, 0xB7, 0x2B},  {99225, 0xB8, 0x2C},  {110250, 0xB1, 0x00}, {110250, 0xB4, 0x00},
      {120000, 0x01, 0x00}, {120000, 0xE3, 0x00}, {121000, 0xB3, 0x00}, {121000, 0xB5, 0x00},
  };
  w.insert(w.end(), std::begin(later), std::end(later));
  return w;
}

constexpr int goldenLength = 3 * 44100;

// Renders the program in blocks of at most `block` samples, never across
// a register write.
std::string renderGolden(int block) {
  std::vector<Write> program = goldenProgram();
  std::vector<int16_t> out(goldenLength);
  size_t next = 0;
  int at = 0;
  while (at < goldenLength) {
    while (next < program.size() && program[next].at <= at) {
      fmWritePort(0, 0, program[next].reg);
      fmWritePort(0, 1, program[next].value);
      ++next;
    }
    int end = next < program.size() ? program[next].at : goldenLength;
    int count = std::min(block, end - at);
    fmRender(0, out.data() + at, count);
    at += count;
  }
  std::vector<unsigned char> bytes;
  for (int16_t s : out) {
    bytes.push_back(static_cast<unsigned char>(s & 0xFF));
    bytes.push_back(static_cast<unsigned char>((static_cast<uint16_t>(s) >> 8) & 0xFF));
  }
  return testsupport::sha256Hex(bytes.data(), bytes.size());
}

// The hash of the program's samples, so that a change to any single sample
// shows. A deliberate change to the chip's rules regenerates it: print
// renderGolden(1) and paste it here.
constexpr const char* goldenHash =
    "bb012d7bd46530d9a841b922c9f8087b1e70383a48f7d39bc51d2e1af94ebd75";

TEST_F(RenderTest, GoldenRegisterProgram) { EXPECT_EQ(renderGolden(1), goldenHash); }

// Blocks of any size give the same samples as one sample per call.
TEST_F(RenderTest, BlockSizeDoesNotChangeTheSamples) { EXPECT_EQ(renderGolden(1000), goldenHash); }

}  // namespace
