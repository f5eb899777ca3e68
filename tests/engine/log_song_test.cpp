// Register programs built in code, played from a VGM log on the engine and
// driven straight through the chip's ports: both must give the same samples,
// sample for sample, including loops and the chip running on past the end
// of the data.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "engine_fixture.h"
#include "vgm_programs.h"
#include "vgm_writer.h"

namespace {

using enginetest::open;
using enginetest::SongPtr;

struct Render {
  std::vector<int16_t> samples;
  std::vector<std::string> warnings;
};

// Plays the log from its bytes, in uneven pieces so that renders end inside
// waits, on past its end.
Render playLog(const std::vector<uint8_t>& bytes, int repeats, int64_t count) {
  Render r;
  SongPtr song = open(bytes);
  if (!song) return r;
  songSetRepeat(song.get(), repeats);
  songSetPlayOn(song.get(), true);
  r.samples.resize(static_cast<size_t>(count));
  int64_t done = 0;
  for (int64_t piece = 1; done < count; piece = piece * 3 + 1) {
    int64_t run = std::min(piece, count - done);
    EXPECT_EQ(songRender(song.get(), r.samples.data() + done, static_cast<size_t>(run)),
              static_cast<size_t>(run));
    done += run;
  }
  EXPECT_EQ(songPosition(song.get()), count);
  r.warnings = songWarnings(song.get());
  return r;
}

void expectSame(const std::vector<int16_t>& fromLog, const std::vector<int16_t>& direct) {
  ASSERT_EQ(fromLog.size(), direct.size());
  auto diff = std::mismatch(fromLog.begin(), fromLog.end(), direct.begin());
  EXPECT_TRUE(diff.first == fromLog.end())
      << "first difference at sample " << (diff.first - fromLog.begin()) << " of "
      << fromLog.size();
  EXPECT_TRUE(enginetest::audible(direct))
      << "the program is silent, so the comparison shows nothing";
}

struct ProgramCase {
  const char* name;
  TestVgm (*build)();
  int repeats;
  int64_t extraSamples;  // rendered past the end of the log's waits
  bool compressed;
};

// Shown by GoogleTest (and so in ctest's listing) in place of the bytes.
void PrintTo(const ProgramCase& c, std::ostream* out) { *out << '"' << c.name << '"'; }

class LogSong : public ::testing::TestWithParam<ProgramCase> {};

TEST_P(LogSong, MatchesTheSameProgramThroughThePorts) {
  const ProgramCase& c = GetParam();
  TestVgm v = c.build();
  int64_t count = v.waitSum() + c.repeats * v.waitSum(v.loopStep) + c.extraSamples;
  std::vector<uint8_t> bytes = c.compressed ? gzipBytes(v.bytes()) : v.bytes();
  Render fromLog = playLog(bytes, c.repeats, count);
  expectSame(fromLog.samples, playDirect(v, 3600000, c.repeats, count));
}

INSTANTIATE_TEST_SUITE_P(
    Programs, LogSong,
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
TEST(LogSongTwoChips, SkipsTheSecondChipsWritesWithAWarning) {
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
TEST(LogSongUnknown, EndsAtAnUnknownCommand) {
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
TEST(LogSongClock, RunsTheChipAtTheHeadersClock) {
  TestVgm v = loopProgram();
  v.clockField = 3579545;
  Render r = playLog(v.bytes(), 0, v.waitSum());
  expectSame(r.samples, playDirect(v, 3579545, 0, v.waitSum()));
  EXPECT_NE(r.samples, playDirect(v, 3600000, 0, v.waitSum()));
}

// Two logs on two songs, rendered in turns, give what each gives alone.
TEST(LogSongTwoLogs, InterleavedSongsDoNotMeet) {
  TestVgm a = rhythmProgram(), b = loopProgram();
  SongPtr aSong = open(a.bytes()), bSong = open(b.bytes());
  ASSERT_TRUE(aSong && bSong);
  songSetPlayOn(aSong.get(), true);
  songSetPlayOn(bSong.get(), true);
  songSetRepeat(bSong.get(), 3);
  int64_t count = 20000;
  std::vector<int16_t> aOut(count), bOut(count);
  for (int64_t at = 0; at < count; at += 777) {
    size_t run = static_cast<size_t>(std::min<int64_t>(777, count - at));
    songRender(aSong.get(), aOut.data() + at, run);
    songRender(bSong.get(), bOut.data() + at, run);
  }
  expectSame(aOut, playDirect(a, 3600000, 0, count));
  expectSame(bOut, playDirect(b, 3600000, 3, count));
}

}  // namespace
