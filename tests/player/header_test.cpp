// Starting playback: the header read into PlayerState, the description and
// the instrument table. (The korvo program's start, its description line and
// its one register write, is tests/driver's.)
#include <cstring>
#include <string>
#include <vector>

#include "player_fixture.h"

namespace {

using HeaderTest = PlayerTest;

KobInstrument instrument(uint8_t number, uint8_t firstByte) {
  KobInstrument record{number, {}};
  record.data[0] = firstByte;
  return record;
}

TEST_F(HeaderTest, FlagsGiveSpeedAndTickRate) {
  struct Case {
    uint8_t flags;
    uint8_t speed;
    int32_t samplesPerTick;
  } cases[] = {{0x06, 6, 882}, {0x46, 6, 2450}, {0x26, 38, 2450}, {0x00, 0, 882}, {0x1F, 31, 882}};
  for (const Case& c : cases) {
    KobModule module = onePattern({}, c.flags);
    module.instruments = {instrument(1, 0xAA)};
    start(module);
    EXPECT_EQ(state.speed, c.speed) << int{c.flags};
    EXPECT_EQ(tickSamples, c.samplesPerTick) << int{c.flags};
    EXPECT_FALSE(description.present) << int{c.flags};
    // No description: the instrument list begins at offset 18.
    EXPECT_EQ(state.instruments[1], image.data() + 19) << int{c.flags};
  }
}

// The description lies after the flags byte, and the instruments after it.
TEST_F(HeaderTest, DescriptionIsFoundAndSkipped) {
  for (const char* text : {"", "Song", "a\tb\nc\x1b[2J\x7f"}) {
    KobModule module = onePattern({}, 0x86);
    module.hasDescription = true;
    module.description = text;
    module.instruments = {instrument(1, 0xAA)};
    start(module);
    EXPECT_TRUE(description.present) << text;
    EXPECT_EQ(description.offset, kobDescriptionOffset) << text;
    EXPECT_EQ(description.length, std::strlen(text)) << text;
    EXPECT_EQ(state.instruments[1], image.data() + 19 + std::strlen(text) + 1) << text;
  }
}

TEST_F(HeaderTest, InstrumentList) {
  KobModule module = onePattern({});
  start(module);
  for (const uint8_t* entry : state.instruments) EXPECT_EQ(entry, nullptr);

  // A repeated number keeps the later record; a number above 31 is stepped
  // over and the records after it are still read.
  module.instruments = {instrument(5, 0x01), instrument(0x3F, 0x02), instrument(5, 0x03),
                        instrument(31, 0x04)};
  start(module);
  ASSERT_NE(state.instruments[5], nullptr);
  EXPECT_EQ(state.instruments[5][0], 0x03);
  ASSERT_NE(state.instruments[31], nullptr);
  EXPECT_EQ(state.instruments[31][0], 0x04);
  EXPECT_EQ(state.instruments[0], nullptr);
}

TEST_F(HeaderTest, PatternOffsetZeroPlaysSixtyFourEmptyLines) {
  KobModule module = onePattern({}, 0x01);
  module.orders = {0, 1};
  module.patterns.push_back(KobPattern{{KobLine{0, {ev(2, 1, 4)}}}});
  start(module);
  size_t table = static_cast<size_t>(state.patternOffsets - image.data());
  file[table] = 0;
  file[table + 1] = 0;
  startFile();
  // The read position is the magic's first byte, whose line number is 75.
  EXPECT_EQ(state.patternPos, image.data());
  std::vector<std::vector<int>> heard = keyOnTicks(65);
  std::vector<std::vector<int>> expected(9);
  expected[2] = {65};
  EXPECT_EQ(heard, expected);
}

}  // namespace
