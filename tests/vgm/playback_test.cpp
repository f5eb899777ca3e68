// Register programs built in code, played from a VGM log and driven straight
// through the chip's ports: both must give the same samples, sample for
// sample, including loops and the chip running on past the end of the data.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "vgm.h"
#include "vgm_writer.h"

namespace {

// The two operator slots of a melodic channel.
int modulatorSlot(int channel) { return (channel / 3) * 8 + channel % 3; }
int carrierSlot(int channel) { return modulatorSlot(channel) + 3; }

// A plain two-operator voice on `channel`, keyed on at F-number `fnum`.
void voice(TestVgm& v, int channel, int fnum, int block, int wave = 0) {
  for (int slot : {modulatorSlot(channel), carrierSlot(channel)}) {
    v.writes({{0x20 + slot, 0x21},
              {0x40 + slot, slot == carrierSlot(channel) ? 0x00 : 0x18},
              {0x60 + slot, 0xF4},
              {0x80 + slot, 0x46},
              {0xE0 + slot, wave}});
  }
  v.write(0xC0 + channel, 0x06);
  v.write(0xA0 + channel, fnum & 0xFF);
  v.write(0xB0 + channel, 0x20 | (block << 2) | (fnum >> 8));
}

struct Render {
  std::vector<int16_t> samples;
  std::vector<std::string> warnings;
};

// Plays the log from its bytes on a fresh chip.
Render playLog(const std::vector<uint8_t>& bytes, int repeats, int64_t count) {
  VgmLog log;
  std::string error;
  Render r;
  EXPECT_TRUE(vgmRead(bytes.data(), bytes.size(), &log, &error)) << error;
  if (!error.empty()) return r;
  EXPECT_EQ(fmCreateChips(1, static_cast<int>(log.clock), 44100), 0);
  VgmPlayer player;
  vgmStart(&player, &log, 0, repeats);
  r.samples.resize(static_cast<size_t>(count));
  // In uneven pieces, so that renders end inside waits.
  int64_t done = 0;
  for (int64_t piece = 1; done < count; piece = piece * 3 + 1) {
    int64_t run = std::min(piece, count - done);
    vgmRender(&player, r.samples.data() + done, run);
    done += run;
  }
  EXPECT_EQ(player.position, count);
  fmDestroyChips();
  r.warnings = log.warnings;
  return r;
}

// The same program straight through the ports: the steps once, the loop's
// steps `repeats` more times, then the chip alone up to `count` samples.
std::vector<int16_t> playDirect(const TestVgm& v, int clock, int repeats, int64_t count) {
  EXPECT_EQ(fmCreateChips(1, clock, 44100), 0);
  fmResetChip(0);
  std::vector<int16_t> out;
  auto run = [&](size_t from) {
    for (size_t i = from; i < v.steps.size(); ++i) {
      const VgmStep& s = v.steps[i];
      if (!s.isWait) {
        fmWritePort(0, 0, s.reg);
        fmWritePort(0, 1, s.value);
        continue;
      }
      size_t at = out.size();
      out.resize(at + static_cast<size_t>(s.reg));
      fmRender(0, out.data() + at, s.reg);
    }
  };
  run(0);
  for (int i = 0; i < repeats; ++i) run(v.loopStep);
  if (static_cast<int64_t>(out.size()) < count) {
    size_t at = out.size();
    out.resize(static_cast<size_t>(count));
    fmRender(0, out.data() + at, static_cast<int>(count - static_cast<int64_t>(at)));
  }
  out.resize(static_cast<size_t>(count));
  fmDestroyChips();
  return out;
}

bool audible(const std::vector<int16_t>& samples) {
  return std::any_of(samples.begin(), samples.end(), [](int16_t s) { return s > 500 || s < -500; });
}

void expectSame(const std::vector<int16_t>& fromLog, const std::vector<int16_t>& direct) {
  ASSERT_EQ(fromLog.size(), direct.size());
  auto diff = std::mismatch(fromLog.begin(), fromLog.end(), direct.begin());
  EXPECT_TRUE(diff.first == fromLog.end())
      << "first difference at sample " << (diff.first - fromLog.begin()) << " of "
      << fromLog.size();
  EXPECT_TRUE(audible(direct)) << "the program is silent, so the comparison shows nothing";
}

TestVgm rhythmProgram() {
  TestVgm v;
  // Bass drum on channel 6's pair; hi-hat, snare, tom and cymbal on the
  // single operators of channels 7 and 8.
  voice(v, 6, 0x200, 2);
  voice(v, 7, 0x180, 3);
  voice(v, 8, 0x2A0, 4);
  v.write(0xB6, 0x0A).write(0xB7, 0x0D).write(0xB8, 0x12);  // keys off, frequencies kept
  v.write(0xBD, 0x3F).wait(3000);                           // all five drums
  v.write(0xBD, 0x20).wait(500);                            // drums released
  v.write(0xBD, 0x35).wait(2500);                           // bass drum, snare, hi-hat
  v.write(0xBD, 0x00);                                      // back to melodic channels
  v.write(0xB6, 0x2A).write(0xB7, 0x2D).write(0xB8, 0x32).wait(4000);
  return v.end(), v;
}

TestVgm waveformProgram() {
  TestVgm v;
  v.write(0x01, 0x20);
  voice(v, 0, 0x240, 4, 1);
  voice(v, 1, 0x1C0, 4, 2);
  v.write(0xE3, 3).wait(3000);
  v.write(0x01, 0x00).wait(2000);              // disabled: every waveform back to the sine
  v.write(0xE0, 2).write(0xE3, 1).wait(2000);  // dropped while disabled
  v.write(0x01, 0x20).wait(1500);              // enabled: still the sine
  v.write(0xE0, 3).write(0xE3, 2).wait(2500);
  return v.end(), v;
}

TestVgm depthProgram() {
  TestVgm v;
  voice(v, 0, 0x2B0, 4);
  v.write(0x20, 0xE1).write(0x23, 0xE1);  // tremolo and vibrato on both operators
  v.write(0xBD, 0x00).wait(9000);
  v.write(0xBD, 0x80).wait(9000);  // deep tremolo
  v.write(0xBD, 0x40).wait(9000);  // deep vibrato
  v.write(0xBD, 0xC0).wait(9000);
  return v.end(), v;
}

TestVgm noteSelectProgram() {
  TestVgm v;
  v.write(0x08, 0x00);
  v.writes({{0x20, 0x31},
            {0x23, 0x31},
            {0x40, 0x90},
            {0x43, 0x80},
            {0x60, 0xC3},
            {0x63, 0xC3},
            {0x80, 0x25},
            {0x83, 0x25},
            {0xC0, 0x02}});
  // F-numbers on both sides of 0x200 and 0x100, so that either note-select
  // bit changes the key-scale index.
  for (int mode : {0x00, 0x40, 0x00, 0x40}) {
    v.write(0x08, mode);
    for (int fnum : {0x1F0, 0x210, 0x0F0, 0x300}) {
      v.write(0xA0, fnum & 0xFF).write(0xB0, 0x20 | (5 << 2) | (fnum >> 8)).wait(1400);
      v.write(0xB0, (5 << 2) | (fnum >> 8)).wait(300);
    }
  }
  return v.end(), v;
}

TestVgm waitFormsProgram() {
  TestVgm v;
  voice(v, 2, 0x1A0, 4);
  v.wait(0).wait(1).wait(65535).wait60th().wait50th();
  v.write(0xA2, 0x10);
  for (int n : {1, 2, 9, 16}) v.waitShort(n).write(0xA2, 0x10 + n);
  for (int n : {0, 1, 7, 15}) v.waitDac(n).write(0xA2, 0x40 + n);
  v.wait(2000);
  return v.end(), v;
}

TestVgm otherChipsProgram() {
  TestVgm v;
  voice(v, 3, 0x220, 4);
  v.raw({0x50, 0x9F}).raw({0x4F, 0xFF}).raw({0x30, 0x01}).wait(700);
  v.raw({0x52, 0x28, 0xF0}).raw({0x54, 0x08, 0x7F}).raw({0x40, 0x01, 0x02}).wait(700);
  v.dataBlock(0x00, 300).wait(800);
  v.raw({0xA0, 0x07, 0x38}).raw({0xAA, 0xB3, 0x2F}).raw({0xC0, 1, 2, 3}).raw({0xE0, 1, 2, 3, 4});
  v.raw({0x68, 0x66, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})
      .raw({0x90, 0, 1, 2, 3})
      .raw({0x92, 0, 1, 2, 3, 4});
  v.raw({0x93, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9}).raw({0x94, 0}).raw({0x95, 0, 1, 2, 3});
  v.write(0xA3, 0x80).wait(900);
  v.dataBlock(0xC0, 0).wait(600);
  return v.end(), v;
}

TestVgm loopProgram() {
  TestVgm v;
  voice(v, 0, 0x200, 4);
  v.wait(2000).markLoop();
  for (int fnum : {0x158, 0x181, 0x1B0, 0x202}) {
    v.write(0xA0, fnum & 0xFF).write(0xB0, 0x20 | (4 << 2) | (fnum >> 8)).wait50th();
    v.write(0xB0, (4 << 2) | (fnum >> 8)).wait60th();
  }
  return v.end(), v;
}

struct ProgramCase {
  const char* name;
  TestVgm (*build)();
  int repeats;
  int64_t extraSamples;  // rendered past the end of the log's waits
  bool compressed;
};

class LogPlayback : public ::testing::TestWithParam<ProgramCase> {};

TEST_P(LogPlayback, MatchesTheSameProgramThroughThePorts) {
  const ProgramCase& c = GetParam();
  TestVgm v = c.build();
  int64_t count = v.waitSum() + c.repeats * v.waitSum(v.loopStep) + c.extraSamples;
  std::vector<uint8_t> bytes = c.compressed ? gzipBytes(v.bytes()) : v.bytes();
  Render fromLog = playLog(bytes, c.repeats, count);
  expectSame(fromLog.samples, playDirect(v, 3600000, c.repeats, count));
}

INSTANTIATE_TEST_SUITE_P(
    Programs, LogPlayback,
    ::testing::Values(ProgramCase{"rhythm", rhythmProgram, 0, 0, false},
                      ProgramCase{"waveformSelect", waveformProgram, 0, 0, false},
                      ProgramCase{"depthBits", depthProgram, 0, 0, false},
                      ProgramCase{"noteSelect", noteSelectProgram, 0, 0, false},
                      ProgramCase{"waitForms", waitFormsProgram, 0, 0, false},
                      ProgramCase{"otherChips", otherChipsProgram, 0, 0, false},
                      ProgramCase{"threeLoops", loopProgram, 2, 0, false},
                      ProgramCase{"compressed", rhythmProgram, 0, 0, true},
                      ProgramCase{"pastTheEnd", waveformProgram, 0, 30000, false},
                      ProgramCase{"loopsThenPastTheEnd", loopProgram, 1, 5000, true}),
    [](const auto& param) { return std::string(param.param.name); });

// A second chip's writes change nothing: only the first chip is played.
TEST(LogPlaybackTwoChips, SkipsTheSecondChipsWritesWithAWarning) {
  TestVgm v = waitFormsProgram();
  TestVgm two = v;
  two.clockField = 3600000 | 0x40000000;
  two.commands.insert(two.commands.begin(), {0xAA, 0xB0, 0x3F, 0xAA, 0x40, 0x00});
  Render r = playLog(two.bytes(), 0, v.waitSum());
  expectSame(r.samples, playDirect(v, 3600000, 0, v.waitSum()));
  ASSERT_EQ(r.warnings.size(), 1u);
  EXPECT_NE(r.warnings[0].find("second YM3812 (2 writes"), std::string::npos) << r.warnings[0];
}

// An unknown command ends playback there: what follows it is never written,
// the chip plays on as it was left.
TEST(LogPlaybackUnknown, EndsAtAnUnknownCommand) {
  TestVgm v;
  voice(v, 0, 0x200, 4);
  v.wait(1000);
  TestVgm cut = v;
  v.raw({0x20});
  voice(v, 1, 0x300, 5);  // never reached
  v.wait(1000);
  Render r = playLog(v.bytes(), 0, 4000);
  expectSame(r.samples, playDirect(cut, 3600000, 0, 4000));
  ASSERT_FALSE(r.warnings.empty());
  EXPECT_NE(r.warnings[0].find("unknown command 0x20 at 0x"), std::string::npos) << r.warnings[0];
}

// The header's clock is the chip's: a different clock gives different
// samples, and the log plays exactly as a chip made at that clock.
TEST(LogPlaybackClock, RunsTheChipAtTheHeadersClock) {
  TestVgm v = loopProgram();
  v.clockField = 3579545;
  Render r = playLog(v.bytes(), 0, v.waitSum());
  expectSame(r.samples, playDirect(v, 3579545, 0, v.waitSum()));
  EXPECT_NE(r.samples, playDirect(v, 3600000, 0, v.waitSum()));
}

TEST(LogDuration, CountsTheLoopPerRepeat) {
  TestVgm v = loopProgram();
  std::vector<uint8_t> bytes = v.bytes();
  VgmLog log;
  std::string error;
  ASSERT_TRUE(vgmRead(bytes.data(), bytes.size(), &log, &error)) << error;
  int64_t total = v.waitSum(), loop = v.waitSum(v.loopStep);
  EXPECT_EQ(vgmDuration(log, 0), total);
  EXPECT_EQ(vgmDuration(log, 2), total + 2 * loop);
  EXPECT_EQ(vgmDuration(log, -1), -1);
  TestVgm plain = waitFormsProgram();
  bytes = plain.bytes();
  ASSERT_TRUE(vgmRead(bytes.data(), bytes.size(), &log, &error)) << error;
  EXPECT_EQ(vgmDuration(log, 5), plain.waitSum());
  EXPECT_EQ(vgmDuration(log, -1), plain.waitSum());
}

}  // namespace
