// Seeks on the engine against one continuous render of the whole song: to
// 0, to a tick boundary, into the middle of a tick, onto and beside a
// checkpoint, far ahead, backwards, and past the end (taken as the end).
// Each is followed by a render that must equal the continuous one from
// there. A module and a log, with the engine's checkpoints and again with
// checkpoints 1024 samples apart, at most four, so that the list thins many
// times on the way.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine_fixture.h"
#include "engine_testing.h"
#include "vgm_programs.h"

namespace {

using enginetest::open;
using enginetest::SongPtr;

struct SeekCase {
  const char* name;
  std::vector<uint8_t> (*file)();
  int repeat;
  int64_t interval;  // 0: the engine's own spacing
  size_t limit;
};

std::vector<uint8_t> mountainKing() { return enginetest::example("mountain_king.kob"); }
std::vector<uint8_t> loopLog() {
  TestVgm v = loopProgram();
  v.totalSamples = v.waitSum() + 5000;  // the chip plays on after the last pass
  return v.bytes();
}

void PrintTo(const SeekCase& c, std::ostream* out) { *out << c.name; }

class Seek : public ::testing::TestWithParam<SeekCase> {};

TEST_P(Seek, EveryTargetEqualsContinuousPlayback) {
  const SeekCase& c = GetParam();
  std::vector<uint8_t> file = c.file();
  std::vector<int16_t> whole;
  {
    SongPtr reference = open(file);
    ASSERT_TRUE(reference);
    songSetRepeat(reference.get(), c.repeat);
    whole = enginetest::render(reference.get(), size_t{1} << 26, 65536);
  }
  const int64_t end = static_cast<int64_t>(whole.size());
  const int64_t checkpoint = c.interval ? c.interval : int64_t{1} << 17;
  ASSERT_GT(end, 3 * checkpoint);
  struct Target {
    const char* what;
    int64_t position;
  } targets[] = {
      {"tick boundary", 882 * 40},
      {"middle of a tick", 882 * 40 + 441},
      {"start", 0},
      {"checkpoint", checkpoint},
      {"before a checkpoint", 3 * checkpoint - 1},
      {"far ahead", end - 44100 * 2 - 5},
      {"backwards", 44100 + 3},
      {"after a checkpoint", 2 * checkpoint + 1},
      {"last sample", end - 1},
      {"end", end},
      {"past the end", end + 1000},
      {"start again", 0},
  };
  SongPtr song = open(file);
  ASSERT_TRUE(song);
  songSetRepeat(song.get(), c.repeat);
  if (c.interval) {
    ASSERT_TRUE(songTestSpaceCheckpoints(song.get(), c.interval, c.limit));
  }
  std::vector<int16_t> buffer(20000);
  for (const Target& t : targets) {
    songSeek(song.get(), t.position);
    int64_t at = std::min(t.position, end);
    EXPECT_EQ(songPosition(song.get()), at) << t.what;
    size_t got = songRender(song.get(), buffer.data(), buffer.size());
    ASSERT_EQ(got, static_cast<size_t>(std::min<int64_t>(end - at, 20000))) << t.what;
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(got),
                           whole.begin() + at))
        << t.what;
  }
  // However far the song went, the list stays within its limit.
  size_t limit = c.interval ? c.limit : 512;
  EXPECT_LE(songTestCheckpointCount(song.get()), limit);
  if (c.interval) {
    EXPECT_GT(songTestCheckpointInterval(song.get()), c.interval) << "the list never thinned";
  }
}

INSTANTIATE_TEST_SUITE_P(Songs, Seek,
                         ::testing::Values(SeekCase{"Module", mountainKing, 0, 0, 0},
                                           SeekCase{"ModuleCloseAndFew", mountainKing, 0, 1024, 4},
                                           SeekCase{"Log", loopLog, 80, 0, 0},
                                           SeekCase{"LogCloseAndFew", loopLog, 80, 1024, 4}),
                         [](const auto& param) { return std::string(param.param.name); });

// Without checkpoints a seek starts from the song's start (or from where the
// song stands) and lands as exactly.
TEST(SeekWithoutCheckpoints, LandsOnContinuousPlayback) {
  std::vector<uint8_t> file = mountainKing();
  SongPtr reference = open(file), song = open(file);
  ASSERT_TRUE(reference && song);
  std::vector<int16_t> whole = enginetest::render(reference.get(), 600000);
  songKeepCheckpoints(song.get(), false);
  std::vector<int16_t> buffer(3000);
  for (int64_t target : {int64_t{500000}, int64_t{1234}, int64_t{300001}, int64_t{300002}}) {
    songSeek(song.get(), target);
    ASSERT_EQ(songRender(song.get(), buffer.data(), buffer.size()), buffer.size());
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), whole.begin() + target)) << target;
  }
  EXPECT_EQ(songTestCheckpointCount(song.get()), 1u);
}

}  // namespace
