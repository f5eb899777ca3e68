// The render clock: where ticks fall in the sample stream across blocks, how
// many have fired after a number of samples, the idle clock, the copy, and
// the same samples with the status display's feed set.
#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

#include "driver.h"
#include "fmchip.h"
#include "kobbuild.h"
#include "player.h"
#include "status_feed.h"
#include "temp_files.h"

namespace {

/*
** Where a tick falls: before each block every sample slot is filled with a
** mark that the silent chip never renders, so when a tick runs, the first
** slot still marked is the position of the sample that follows it.
*/
constexpr int16_t unrendered = 0x5A5A;
int blockNumber = 0;
std::vector<std::pair<int, int>> ticks;

void recordTick() {
  int position = 0;
  while (position < blockSamples && blockBuffer[position] != unrendered) ++position;
  ticks.emplace_back(blockNumber, position);
}

class RenderClockTest : public ::testing::Test {
 protected:
  std::vector<uint8_t> image;

  void SetUp() override {
    ASSERT_TRUE(sessionCreateChip());
    ticks.clear();
    blockNumber = 0;
  }
  void TearDown() override { sessionClose(); }

  // Starts an empty song at the given flags with the tick recorder in place
  // of the sequencer, and the sample count at the start of playback.
  void startRecording(uint8_t flags) {
    KobModule module;
    module.flags = flags;
    module.orders = {0};
    module.patterns.resize(1);
    image = kobBuild(module);
    uint32_t length = static_cast<uint32_t>(image.size());
    image.resize(image.size() + 2, 0);
    sessionStart(image.data(), length);
    playerState.tickRoutine = recordTick;
  }

  void renderBlocks(int count) {
    uint8_t destination[4096];
    for (int b = 0; b < count; ++b) {
      for (int16_t& slot : blockBuffer) slot = unrendered;
      blockNumber = b;
      renderBlock(destination, sizeof destination);
    }
  }
};

TEST_F(RenderClockTest, TicksFallOnFixedSamplesAcrossBlocks) {
  startRecording(0x06);
  renderBlocks(4);
  EXPECT_EQ(ticks, (std::vector<std::pair<int, int>>{{0, 882},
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
  startRecording(0x46);
  renderBlocks(2);
  EXPECT_EQ(ticks, (std::vector<std::pair<int, int>>{{1, 402}}));
}

TEST_F(RenderClockTest, CountCarriedIntoABlockTicksBeforeItsSecondSample) {
  startRecording(0x06);
  samplesSinceTick = 881;
  renderBlocks(1);
  EXPECT_EQ(ticks, (std::vector<std::pair<int, int>>{{0, 1}, {0, 883}, {0, 1765}}));
}

TEST_F(RenderClockTest, TicksAfterSamplesOfPlayback) {
  for (uint8_t flags : {uint8_t{0x06}, uint8_t{0x46}}) {
    startRecording(flags);
    ticks.clear();
    for (int blocks = 1; blocks <= 12; ++blocks) {
      renderBlocks(1);
      int64_t samples = int64_t{blocks} * blockSamples;
      EXPECT_EQ(static_cast<int64_t>(ticks.size()), (samples - 1) / samplesPerTick)
          << samplesPerTick << " after " << samples;
    }
  }
}

TEST_F(RenderClockTest, IdleClockLeavesEverythingAlone) {
  startRecording(0x06);
  playerStop();
  samplesSinceTick = 500;
  std::vector<uint8_t> destination(4096, 0xA5);
  renderBlock(destination.data(), 4096);
  EXPECT_EQ(destination, std::vector<uint8_t>(4096, 0xA5));
  EXPECT_EQ(samplesSinceTick, 500);
  EXPECT_TRUE(ticks.empty());
}

TEST_F(RenderClockTest, ByteCountLimitsTheCopyButNotTheBlock) {
  struct Case {
    int32_t byteCount;
    size_t copied;
  } cases[] = {{4096, 4096}, {100, 100}, {1, 1}, {5000, 4096}, {0, 0}, {-8, 0}};
  for (const Case& c : cases) {
    startRecording(0x06);
    std::vector<uint8_t> destination(6000, 0xA5);
    renderBlock(destination.data(), c.byteCount);
    EXPECT_EQ(ticks.size(), 2u) << c.byteCount;  // both ticks of the block fired
    std::vector<uint8_t> expected(6000, 0xA5);
    std::memcpy(expected.data(), blockBuffer, c.copied);
    EXPECT_EQ(destination, expected) << c.byteCount;
    ticks.clear();
  }
}

/*
** The feed's metered blocks are the plain ones sample for sample: every
** example for half a minute (speed and tempo changes, rhythm mode, the loop
** back), once plain and once fed, in the same blocks.
*/
TEST(RenderClockFeed, MeteredBlocksAreThePlainBlocks) {
  constexpr int blocks = 30 * 44100 / blockSamples;
  for (const char* name : {"canon.kob", "greensleeves.kob", "mountain_king.kob"}) {
    SCOPED_TRACE(name);
    std::vector<uint8_t> file =
        support::readFile(std::string(KORVO_SOURCE_DIR) + "/examples/" + name);
    ASSERT_FALSE(file.empty());
    uint32_t length = static_cast<uint32_t>(file.size());
    file.resize(file.size() + 2, 0);
    std::vector<std::vector<uint8_t>> rendered;
    static StatusFeed feed;
    for (StatusFeed* with : {static_cast<StatusFeed*>(nullptr), &feed}) {
      ASSERT_TRUE(sessionCreateChip());
      if (with) statusFeedReset(*with, playerSongLength(file.data(), length, 44100 * 600));
      renderClockSetFeed(with);
      sessionStart(file.data(), length);
      std::vector<uint8_t> out(size_t{blocks} * blockSamples * 2);
      for (int b = 0; b < blocks; ++b)
        renderBlock(out.data() + size_t{2} * blockSamples * b, blockSamples * 2);
      sessionClose();
      renderClockSetFeed(nullptr);
      rendered.push_back(std::move(out));
    }
    EXPECT_EQ(statusFeedPublished(feed), static_cast<uint64_t>(blocks));
    EXPECT_TRUE(rendered[0] == rendered[1]) << "the fed blocks differ";
    EXPECT_NE(rendered[0], std::vector<uint8_t>(rendered[0].size(), 0));
  }
}

}  // namespace
