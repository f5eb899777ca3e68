// The sequencer: which line is read on which tick, the order list, jumps,
// and the pattern data that must not be read. Each event that should be
// heard keys a channel of its own on, so the ticks of the key-ons show when
// every line was read.
#include <map>

#include "player_fixture.h"

namespace {

using SequencerTest = PlayerTest;
using Heard = std::vector<std::vector<int>>;

Heard only(const std::map<int, std::vector<int>>& ticksByChannel) {
  Heard heard(9);
  for (const auto& [channel, ticks] : ticksByChannel) heard[static_cast<size_t>(channel)] = ticks;
  return heard;
}

KobLine note(uint8_t line, uint8_t channel) { return KobLine{line, {ev(channel, 1, 4)}}; }

KobPattern emptyPattern() { return KobPattern{}; }

TEST_F(SequencerTest, SpeedThreeReadsEveryThirdTickAndRunsEffectsOnEveryTick) {
  start(onePattern({note(0, 0), note(1, 1), note(2, 2)}, 0x03));
  for (int tick = 1; tick <= 9; ++tick) {
    std::vector<int> keyed = keyOnsOfTick();
    std::vector<int> expected;
    if (tick == 1) expected = {0};
    if (tick == 4) expected = {1};
    if (tick == 7) expected = {2};
    EXPECT_EQ(keyed, expected) << tick;
    size_t levelWrites = 0;
    for (const Write& w : writes) levelWrites += w.reg == 0x43;
    EXPECT_EQ(levelWrites, 1u) << tick;  // the volume pass of channel 0
  }
}

TEST_F(SequencerTest, UnstoredLinesPassWithoutEvents) {
  start(onePattern({note(5, 3)}, 0x01));
  EXPECT_EQ(keyOnTicks(70), only({{3, {6, 70}}}));
}

TEST_F(SequencerTest, SpeedZeroReadsALineOnEveryTick) {
  start(onePattern({note(0, 0), note(1, 1), note(2, 2)}, 0x00));
  EXPECT_EQ(keyOnTicks(4), only({{0, {1}}, {1, {2}}, {2, {3}}}));
  EXPECT_EQ(state.tickCountdown, -1);
}

TEST_F(SequencerTest, SpeedChangeAppliesToTheLineThatCarriesIt) {
  start(onePattern({KobLine{0, {ev(4, 0, 0, 0, 15, 2)}}, note(1, 1), note(2, 2)}, 0x06));
  EXPECT_EQ(keyOnTicks(6), only({{1, {3}}, {2, {5}}}));
}

TEST_F(SequencerTest, OnePatternRepeatsForEver) {
  start(onePattern({note(0, 0)}, 0x01));
  EXPECT_EQ(keyOnTicks(130), only({{0, {1, 65, 129}}}));
  EXPECT_EQ(state.orderIndex, 0);
}

TEST_F(SequencerTest, JumpEntryInOrderListIsFollowed) {
  KobModule module;
  module.flags = 0x01;
  module.orders = {3, 5, 0x81};
  module.patterns = {emptyPattern(),           emptyPattern(), emptyPattern(),
                     KobPattern{{note(0, 3)}}, emptyPattern(), KobPattern{{note(0, 5)}}};
  start(module);
  EXPECT_EQ(keyOnTicks(200), only({{3, {1}}, {5, {65, 129, 193}}}));
  EXPECT_EQ(state.orderIndex, 1);
}

TEST_F(SequencerTest, JumpToLineZeroDropsTheRestOfItsLine) {
  // Line 10 of order position 2 jumps; the event after the jump is dropped
  // and line 0 of position 3 is read `speed` ticks later.
  KobModule module;
  module.flags = 0x02;
  module.orders = {0, 1, 2, 3};
  module.patterns = {emptyPattern(), emptyPattern(),
                     KobPattern{{KobLine{10, {ev(0, 1, 4), ev(1, 0, 0, 0, 13, 0), ev(2, 1, 4)}}}},
                     KobPattern{{note(0, 3), note(1, 4)}}};
  start(module);
  int jumpTick = 2 * (64 + 64 + 10) + 1;
  EXPECT_EQ(keyOnTicks(jumpTick + 4),
            only({{0, {jumpTick}}, {3, {jumpTick + 2}}, {4, {jumpTick + 4}}}));
  EXPECT_EQ(state.orderIndex, 3);
  EXPECT_EQ(state.pendingJump, 0);
}

TEST_F(SequencerTest, JumpResumesAtFirstStoredLineAtOrAfterTarget) {
  KobModule module;
  module.flags = 0x01;
  module.orders = {0, 1};
  module.patterns = {KobPattern{{KobLine{0, {ev(0, 0, 0, 0, 13, 20)}}}},
                     KobPattern{{note(4, 4), note(18, 5), note(33, 6)}}};
  start(module);
  // Tick 1 jumps; line 20 is read on tick 2, line 33 on tick 15.
  EXPECT_EQ(keyOnTicks(15), only({{6, {15}}}));
}

TEST_F(SequencerTest, JumpPastTheLastStoredLineLeavesThePatternSilent) {
  // The pattern after the target's pattern in the file stores lines 20 and
  // 30; they belong to order position 2 only.
  KobModule module;
  module.flags = 0x01;
  module.orders = {0, 1, 2};
  module.patterns = {KobPattern{{KobLine{0, {ev(0, 0, 0, 0, 13, 20)}}}},
                     KobPattern{{note(0, 1), note(12, 1)}}, KobPattern{{note(20, 2), note(30, 3)}}};
  start(module);
  int position2 = 1 + 44;  // ticks 2..45 are lines 20..63 of position 1
  EXPECT_EQ(keyOnTicks(position2 + 31), only({{2, {position2 + 21}}, {3, {position2 + 31}}}));
}

TEST_F(SequencerTest, NothingIsReadAfterThePatternsLastStoredLine) {
  // Pattern 1 follows pattern 0 in the file; its line 10 must not be taken
  // for line 10 of pattern 0.
  KobModule module;
  module.flags = 0x01;
  module.orders = {0, 1};
  module.patterns = {KobPattern{{note(0, 0), note(2, 1)}}, KobPattern{{note(10, 3)}}};
  start(module);
  EXPECT_EQ(keyOnTicks(80), only({{0, {1}}, {1, {3}}, {3, {75}}}));
}

TEST_F(SequencerTest, JumpOnTheLastOrderEntryWrapsToTheFirst) {
  KobModule module;
  module.flags = 0x01;
  module.orders = {0, 1};
  module.patterns = {KobPattern{{note(5, 2)}}, KobPattern{{KobLine{0, {ev(0, 0, 0, 0, 13, 5)}}}}};
  start(module);
  EXPECT_EQ(keyOnTicks(66), only({{2, {6, 66}}}));
  EXPECT_EQ(state.orderIndex, 0);
  EXPECT_EQ(state.line, 6);
}

TEST_F(SequencerTest, ContinuousEffectsLastOneLine) {
  // A portamento on line 0 runs for the line's two ticks; line 1 clears it.
  start(onePattern({KobLine{0, {ev(0, 1, 4, 0, 1, 3)}}}, 0x02));
  tick();
  tick();
  EXPECT_EQ(pitch(0), 1398);
  tick();
  EXPECT_EQ(state.portaStep[0], 0);
  EXPECT_EQ(pitch(0), 1398);
}

TEST_F(SequencerTest, EventsOutsideTheFormatAreSteppedOver) {
  // Channel 12 with a parameter byte, note 13, and a tone slide to a key
  // off: each is dropped whole and the event after them still plays.
  start(onePattern(
      {KobLine{0, {ev(12, 1, 4, 0, 12, 40), ev(1, 13, 4, 2), ev(2, 15, 0, 0, 3, 9), ev(3, 1, 4)}},
       note(1, 5)},
      0x01));
  EXPECT_EQ(keyOnTicks(2), only({{3, {1}}, {5, {2}}}));
  EXPECT_EQ(state.slideActive[2], 0);
}

}  // namespace
