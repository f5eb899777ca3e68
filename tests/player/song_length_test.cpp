// The song length: ticks from the first line to the first line reached twice,
// in samples, and the loop point, as playback reaches them.
#include <cstring>
#include <memory>
#include <set>
#include <utility>

#include "player_fixture.h"

namespace {

constexpr int64_t noLimit = int64_t{1} << 40;

// The search on an image. Every search here shares one scratch table, which
// starts out as garbage and then holds what the searches before left in it:
// no result may depend on what the table holds.
SongLength searched(const uint8_t* image, uint32_t length, int64_t limit) {
  static const std::unique_ptr<SongLengthScratch> scratch = [] {
    auto table = std::make_unique<SongLengthScratch>();
    std::memset(table.get(), 0xA5, sizeof *table);
    return table;
  }();
  return playerSongLength(image, length, limit, scratch.get());
}

SongLength lengthOf(const KobModule& module, int64_t limit = noLimit) {
  std::vector<uint8_t> file = kobBuild(module);
  file.push_back(0);
  file.push_back(0);
  return searched(file.data(), static_cast<uint32_t>(file.size() - 2), limit);
}

KobLine effect(uint8_t line, uint8_t number, uint8_t param) {
  return KobLine{line, {ev(0, 0, 0, 0, number, param)}};
}

TEST(SongLength, LengthsAndLoopPoints) {
  KobModule orderJump;
  orderJump.orders = {3, 5, 0x81};
  orderJump.patterns.resize(6);

  // Position 1 jumps from line 10 to line 5 of the next entry, position 0.
  KobModule jumpBack;
  jumpBack.orders = {0, 1};
  jumpBack.patterns = {KobPattern{}, KobPattern{{effect(10, 13, 5)}}};

  struct Case {
    const char* what;
    KobModule module;
    int64_t ticks;
    int64_t loopTicks;
    uint8_t loopOrder;
    uint8_t loopLine;
    int32_t samplesPerTick;
  } cases[] = {
      {"one pattern", onePattern({}, 0x06), 64 * 6, 0, 0, 0, 882},
      {"first line sets speed 3", onePattern({effect(0, 15, 3)}, 0x06), 64 * 3, 0, 0, 0, 882},
      {"slow tick rate", onePattern({}, 0x46), 64 * 6, 0, 0, 0, 2450},
      {"speed 0", onePattern({}, 0x00), 64, 0, 0, 0, 882},
      {"speed change mid-song", onePattern({effect(32, 15, 2)}, 0x06), 32 * 6 + 32 * 2, 0, 0, 0,
       882},
      {"order jump", orderJump, 128 * 6, 64 * 6, 1, 0, 882},
      {"jump back", jumpBack, (64 + 11) * 6, 5 * 6, 0, 5, 882},
  };
  for (const Case& c : cases) {
    SongLength length = lengthOf(c.module);
    EXPECT_TRUE(length.found) << c.what;
    EXPECT_EQ(length.samples, c.ticks * c.samplesPerTick) << c.what;
    EXPECT_EQ(length.loopStartSamples, c.loopTicks * c.samplesPerTick) << c.what;
    EXPECT_EQ(length.loopOrder, c.loopOrder) << c.what;
    EXPECT_EQ(length.loopLine, c.loopLine) << c.what;
    EXPECT_EQ(length.samplesPerTick, c.samplesPerTick) << c.what;
  }
}

TEST(SongLength, LimitAndBadMagic) {
  SongLength length = lengthOf(onePattern({}, 0x06), 64 * 6 * 882 - 1);
  EXPECT_FALSE(length.found);
  EXPECT_EQ(length.samples, 64 * 6 * 882 - 1);
  std::vector<uint8_t> file = kobBuild(onePattern({}));
  file[0] = 'k';
  length = searched(file.data(), static_cast<uint32_t>(file.size()), noLimit);
  EXPECT_FALSE(length.found);
  EXPECT_EQ(length.samples, 0);
}

// The search counts what playback does, tick by tick: the global player is
// stepped through a song with speed changes and jumps until a line repeats.
TEST_F(PlayerTest, SearchAgreesWithPlayback) {
  KobModule module;
  module.flags = 0x05;
  module.orders = {0, 1, 2, 0x81};
  module.patterns = {KobPattern{{effect(7, 15, 1), effect(20, 15, 9), KobLine{40, {ev(3, 1, 4)}}}},
                     KobPattern{{effect(12, 15, 0), effect(50, 13, 33)}},
                     KobPattern{{effect(2, 15, 4), effect(60, 13, 10)}}};
  start(module);
  std::set<std::pair<int, int>> reached;
  int64_t ticks = 0;
  while (state.tickCountdown > 0 || reached.insert({state.orderIndex, state.line}).second) {
    tick();
    ++ticks;
  }
  std::pair<int, int> repeated{state.orderIndex, state.line};

  SongLength length = searched(image.data(), static_cast<uint32_t>(file.size()), noLimit);
  EXPECT_TRUE(length.found);
  EXPECT_EQ(length.samples, ticks * 882);
  EXPECT_EQ(std::make_pair(int{length.loopOrder}, int{length.loopLine}), repeated);
}

}  // namespace
