// The module layout's one reader: where the header walk finds each part and
// where it stops, how the player reads a header the walk stops in, and the
// event decoder with the rule of which events play.
#include <cstring>

#include "player_fixture.h"

namespace {

KobInstrument numbered(uint8_t number) { return KobInstrument{number, {}}; }

// Description "abc" (offsets 18..21), two records (22, 34), the order count
// at 47, three entries at 48 and the offset table at 51.
KobModule described() {
  KobModule module;
  module.flags = 0x23;
  module.hasDescription = true;
  module.description = "abc";
  module.instruments = {numbered(4), numbered(0x3F)};
  module.orders = {0, 1, 0x81};
  module.patterns = {KobPattern{}, KobPattern{}};
  return module;
}

KobLayout layoutOf(const std::vector<uint8_t>& file, size_t keep = SIZE_MAX) {
  ExactImage image(file, keep);
  return kobReadLayout(image.bytes.get(), image.length);
}

TEST(KobLayout, FindsEveryPartOfTheHeader) {
  KobLayout layout = layoutOf(kobBuild(described()));
  EXPECT_EQ(layout.fault, KobLayoutFault::none);
  EXPECT_EQ(layout.flags, 0xA3);
  EXPECT_TRUE(layout.hasDescription);
  EXPECT_EQ(layout.descriptionLength, 3u);
  EXPECT_EQ(layout.instrumentsOffset, 22u);
  EXPECT_EQ(layout.instrumentCount, 2u);
  EXPECT_EQ(layout.orderCountOffset, 47u);
  EXPECT_EQ(layout.orderCount, 3u);
  EXPECT_EQ(layout.orderListOffset, 48u);
  EXPECT_EQ(layout.patternTableOffset, 51u);
  EXPECT_EQ(kobSamplesPerTick(layout.flags), 2450);

  KobModule plain = described();
  plain.hasDescription = false;
  plain.flags = 0x1F;
  layout = layoutOf(kobBuild(plain));
  EXPECT_FALSE(layout.hasDescription);
  EXPECT_EQ(layout.instrumentsOffset, 18u);
  EXPECT_EQ(layout.orderCountOffset, 43u);
  EXPECT_EQ(kobSamplesPerTick(layout.flags), 882);
}

// The walk stops at the first part the file cuts off. Past such a fault the
// order count's offset lies at the end of the file, where a reader that
// takes missing bytes as 0 finds no orders; faults of the order list itself
// leave every offset where the count puts it.
TEST(KobLayout, StopsAtTheFirstFault) {
  const std::vector<uint8_t> file = kobBuild(described());
  std::vector<uint8_t> noZero = file;
  noZero.resize(21);
  std::vector<uint8_t> count200 = file;
  count200[47] = 200;
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    size_t keep;
    KobLayoutFault fault;
    size_t faultOffset;
    size_t records;
  } cases[] = {
      {"magic only", file, 4, KobLayoutFault::header, 17, 0},
      {"no flags", file, 17, KobLayoutFault::header, 17, 0},
      {"description unended", noZero, SIZE_MAX, KobLayoutFault::description, 18, 0},
      {"list ends after a record", file, 34, KobLayoutFault::instrumentList, 34, 1},
      {"record cut off", file, 40, KobLayoutFault::instrumentRecord, 34, 1},
      {"no order count", file, 47, KobLayoutFault::orderList, 47, 2},
      {"entries cut off", file, 50, KobLayoutFault::orderList, 47, 2},
      {"order count 200", count200, SIZE_MAX, KobLayoutFault::orderCount, 47, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    size_t length = std::min(c.keep, c.bytes.size());
    KobLayout layout = layoutOf(c.bytes, c.keep);
    EXPECT_EQ(layout.fault, c.fault);
    EXPECT_EQ(layout.faultOffset, c.faultOffset);
    EXPECT_EQ(layout.instrumentCount, c.records);
    if (c.fault == KobLayoutFault::orderList || c.fault == KobLayoutFault::orderCount) {
      EXPECT_EQ(layout.orderCountOffset, 47u);
      EXPECT_EQ(layout.patternTableOffset, 48u + layout.orderCount);
    } else {
      EXPECT_GE(layout.orderCountOffset, length);
      EXPECT_EQ(layout.orderCount, 0u);
    }
  }
}

// The player reads what the walk found before a fault and nothing after it.
TEST_F(PlayerTest, HeaderCutInsideARecordKeepsTheRecordsBeforeIt) {
  KobModule module = described();
  module.instruments = {numbered(4), numbered(9)};
  file = kobBuild(module);
  file.resize(40);
  testing::internal::CaptureStdout();  // the description line
  startFile();
  (void)testing::internal::GetCapturedStdout();
  EXPECT_EQ(state.instruments[4], image.data() + 23);
  EXPECT_EQ(state.instruments[9], nullptr);
  EXPECT_EQ(state.orderCount, 0);
  EXPECT_EQ(state.patternPos, nullptr);
  EXPECT_EQ(tickSamples, 2450);
}

TEST(KobEvents, DecodeSizeAndPlayability) {
  struct Case {
    KobEvent event;
    size_t bytes;
    KobEventFault fault;
    bool jumps;
  } cases[] = {
      {{0, 1, 4, 17, 0, 0}, 3, KobEventFault::none, false},
      {{8, 12, 7, 31, 10, 127}, 4, KobEventFault::none, false},
      {{2, 0, 0, 0, 13, 63}, 4, KobEventFault::none, true},
      {{2, 0, 0, 0, 13, 64}, 4, KobEventFault::none, false},
      {{9, 1, 4, 1, 13, 5}, 4, KobEventFault::channel, true},
      {{0, 13, 4, 0, 13, 5}, 4, KobEventFault::note, true},
      {{0, 14, 0, 0, 0, 0}, 3, KobEventFault::note, false},
      {{0, 15, 0, 0, 3, 4}, 4, KobEventFault::slideToKeyOff, false},
      {{0, 15, 0, 0, 2, 4}, 4, KobEventFault::none, false},
  };
  for (const Case& c : cases) {
    const KobEvent& e = c.event;
    SCOPED_TRACE(testing::Message()
                 << int(e.channel) << " " << int(e.note) << " " << int(e.effect));
    std::vector<uint8_t> bytes = kobEncodeEvent(e);
    ASSERT_EQ(kobEventBytes(bytes.data(), bytes.size(), 0), c.bytes);
    EXPECT_EQ(kobEventBytes(bytes.data(), bytes.size() - 1, 0), 0u);
    KobEventFields fields = kobDecodeEvent(kobEventWord(bytes.data(), bytes.size(), 0));
    EXPECT_EQ(fields.note, e.note);
    EXPECT_EQ(fields.octave, e.octave);
    EXPECT_EQ(fields.instrument, e.instrument);
    EXPECT_EQ(fields.effect, e.effect);
    EXPECT_EQ(fields.param, e.param);
    EXPECT_EQ(kobEventFault(e.channel, fields), c.fault);
    EXPECT_EQ(kobEventJumps(fields), c.jumps);
  }
}

}  // namespace
