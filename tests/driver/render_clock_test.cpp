// The program's start and render clock: the start's one write, where ticks
// fall in the sample stream across blocks, how many have fired after a
// number of samples, the idle clock, the copy, and the same samples with the
// status display's feed set.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <utility>
#include <vector>

#include "driver.h"
#include "example_files.h"
#include "engine.h"
#include "fmchip.h"
#include "kobbuild.h"
#include "program_blocks.h"
#include "temp_files.h"

namespace {

// The samples before which a tick ran: every line of the song's pattern
// holds a note at speed 1, so every tick writes registers, and the write
// hook gives each write the sample it comes before.
void recordTick(void* ticks, int64_t position, uint8_t, uint8_t) {
  if (position > 0) static_cast<std::set<int64_t>*>(ticks)->insert(position);
}

class RenderClockTest : public ::testing::Test {
 protected:
  void TearDown() override { playbackClose(playback); }

  // Opens and starts a song at the given tick rate (flags bit 6) with a note
  // on every line at speed 1, from sample `from` of playback.
  void startRecording(uint8_t rate, int64_t from = 0) {
    playbackClose(playback);
    ticks.clear();
    KobModule module;
    module.flags = rate | 0x01;
    module.instruments = {KobInstrument{1, {0x01, 0x01, 0, 0x10, 0xF0, 0xF0, 0x0F, 0x0F, 0, 0, 0}}};
    KobPattern pattern;
    for (uint8_t line = 0; line < 64; ++line) pattern.lines.push_back({line, {{0, 1, 4, 1, 0, 0}}});
    module.orders = {0};
    module.patterns = {pattern};
    std::vector<uint8_t> file = kobBuild(module);
    SongRefusal refusal;
    ASSERT_TRUE(playbackOpen(playback, file.data(), file.size(), &refusal)) << refusal.reason;
    ASSERT_TRUE(playbackCreateChip(playback));
    songSeek(playback.song, from);
    songSetWriteHook(playback.song, recordTick, &ticks);
    start = from;
    playerStart(playback);
  }

  // Renders `count` blocks; the ticks so far as (block, position in it).
  std::vector<std::pair<int, int>> renderBlocks(int count) {
    uint8_t destination[4096];
    for (int b = 0; b < count; ++b) renderBlock(&playback, destination, sizeof destination);
    std::vector<std::pair<int, int>> at;
    for (int64_t tick : ticks)
      at.emplace_back(static_cast<int>((tick - start) / blockSamples),
                      static_cast<int>((tick - start) % blockSamples));
    return at;
  }

  Playback playback;
  std::set<int64_t> ticks;
  int64_t start = 0;
};

struct Write {
  int64_t position;
  int reg, value;
  bool operator==(const Write&) const = default;
};

void recordWrite(void* writes, int64_t position, uint8_t reg, uint8_t value) {
  static_cast<std::vector<Write>*>(writes)->push_back({position, reg, value});
}

// The start makes one write, waveform select on, before any block; the start
// raises `playing`, and the first tick's writes come one tick interval in.
TEST(ProgramStart, OneWriteThenTheFirstTickAfterATickOfSilence) {
  KobModule module;
  module.flags = 0x06;
  module.orders = {0};
  module.patterns = {KobPattern{{KobLine{0, {KobEvent{0, 1, 4, 0, 0, 0}}}}}};
  std::vector<uint8_t> file = kobBuild(module);
  Playback playback;
  SongRefusal refusal;
  ASSERT_TRUE(playbackOpen(playback, file.data(), file.size(), &refusal)) << refusal.reason;
  ASSERT_TRUE(playbackCreateChip(playback));
  std::vector<Write> writes;
  songSetWriteHook(playback.song, recordWrite, &writes);
  EXPECT_FALSE(playback.playing.load());
  playerStart(playback);
  EXPECT_TRUE(playback.playing.load());
  EXPECT_EQ(writes, (std::vector<Write>{{0, 0x01, 0x20}}));
  uint8_t destination[4096];
  renderBlock(&playback, destination, sizeof destination);
  ASSERT_GT(writes.size(), 1u);
  EXPECT_EQ(writes[1].position, 882);
  playbackClose(playback);
  EXPECT_FALSE(playback.playing.load());
}

// What korvo refuses, the engine refuses at the open: no song, nothing plays.
TEST(ProgramStart, AFileWithoutTheMagicOpensNoSong) {
  KobModule module;
  module.orders = {0};
  module.patterns.resize(1);
  std::vector<uint8_t> bad = kobBuild(module);
  bad[3] = '!';
  Playback playback;
  SongRefusal refusal;
  EXPECT_FALSE(playbackOpen(playback, bad.data(), bad.size(), &refusal));
  EXPECT_EQ(refusal.fault, SongFault::format);
  EXPECT_EQ(playback.song, nullptr);
  playbackClose(playback);
}

TEST_F(RenderClockTest, TicksFallOnFixedSamplesAcrossBlocks) {
  startRecording(0x00);
  EXPECT_EQ(renderBlocks(4), (std::vector<std::pair<int, int>>{{0, 882},
                                                               {0, 1764},
                                                               {1, 598},
                                                               {1, 1480},
                                                               {2, 314},
                                                               {2, 1196},
                                                               {3, 30},
                                                               {3, 912},
                                                               {3, 1794}}));
}

TEST_F(RenderClockTest, SlowRateFirstTicksInSecondBlock) {
  startRecording(0x40);
  EXPECT_EQ(renderBlocks(2), (std::vector<std::pair<int, int>>{{1, 402}}));
}

// A block that starts 881 samples after a tick has its first tick before
// its second sample.
TEST_F(RenderClockTest, CountCarriedIntoABlockTicksBeforeItsSecondSample) {
  startRecording(0x00, 882 + 881);
  EXPECT_EQ(renderBlocks(1), (std::vector<std::pair<int, int>>{{0, 1}, {0, 883}, {0, 1765}}));
}

TEST_F(RenderClockTest, TicksAfterSamplesOfPlayback) {
  for (auto [rate, samplesPerTick] :
       {std::pair{uint8_t{0x00}, 882}, std::pair{uint8_t{0x40}, 2450}}) {
    startRecording(rate);
    for (int blocks = 1; blocks <= 12; ++blocks) {
      renderBlocks(1);
      int64_t samples = int64_t{blocks} * blockSamples;
      EXPECT_EQ(static_cast<int64_t>(ticks.size()), (samples - 1) / samplesPerTick)
          << samplesPerTick << " after " << samples;
    }
  }
}

TEST_F(RenderClockTest, IdleClockLeavesEverythingAlone) {
  startRecording(0x00);
  playerStop(playback);
  std::vector<uint8_t> destination(4096, 0xA5);
  renderBlock(&playback, destination.data(), 4096);
  EXPECT_EQ(destination, std::vector<uint8_t>(4096, 0xA5));
  EXPECT_EQ(songPosition(playback.song), 0);
  EXPECT_TRUE(ticks.empty());
}

TEST_F(RenderClockTest, ByteCountLimitsTheCopyButNotTheBlock) {
  struct Case {
    int32_t byteCount;
    size_t copied;
  } cases[] = {{4096, 4096}, {100, 100}, {1, 1}, {5000, 4096}, {0, 0}, {-8, 0}};
  for (const Case& c : cases) {
    startRecording(0x00);
    std::vector<uint8_t> destination(6000, 0xA5);
    renderBlock(&playback, destination.data(), c.byteCount);
    EXPECT_EQ(ticks.size(), 2u) << c.byteCount;  // both ticks of the block fired
    EXPECT_EQ(songPosition(playback.song), blockSamples) << c.byteCount;
    std::vector<uint8_t> expected(6000, 0xA5);
    std::memcpy(expected.data(), playback.blockBuffer, c.copied);
    EXPECT_EQ(destination, expected) << c.byteCount;
  }
}

/*
** The feed's metered blocks are the plain ones sample for sample: every
** example for half a minute (speed and tempo changes, rhythm mode, the loop
** back), once plain and once fed, in the same blocks.
*/
TEST(RenderClockFeed, MeteredBlocksAreThePlainBlocks) {
  constexpr int blocks = 30 * 44100 / blockSamples;
  for (const std::string& name : support::exampleNames()) {
    SCOPED_TRACE(name);
    std::vector<uint8_t> file = support::readFile(support::examplePath(name));
    std::vector<int16_t> plain = programBlocks(file, size_t{blocks} * blockSamples);
    Playback playback;
    SongRefusal refusal;
    ASSERT_TRUE(playbackOpen(playback, file.data(), file.size(), &refusal)) << refusal.reason;
    ASSERT_TRUE(playbackCreateChip(playback));
    statusFeedReset(playback.feed, *songModuleLength(playback.song));
    playback.fed = true;
    playerStart(playback);
    std::vector<int16_t> fed(size_t{blocks} * blockSamples);
    for (int b = 0; b < blocks; ++b)
      renderBlock(&playback, reinterpret_cast<uint8_t*>(fed.data() + size_t{blockSamples} * b),
                  blockSamples * 2);
    EXPECT_EQ(statusFeedPublished(playback.feed), static_cast<uint64_t>(blocks));
    playbackClose(playback);
    EXPECT_TRUE(plain == fed) << "the fed blocks differ";
    EXPECT_NE(plain, std::vector<int16_t>(plain.size(), 0));
  }
}

}  // namespace
