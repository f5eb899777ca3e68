// Starting playback: the header read into PlayerState, the description,
// the instrument table, and the program's start with its description hook
// and its one register write.
#include <cstring>
#include <string>
#include <vector>

#include "player_fixture.h"

namespace {

using HeaderTest = PlayerTest;

// The program's start (playerStart) on the program's one song, its writes
// recorded through the song's observer.
class ProgramStart : public ::testing::Test {
 protected:
  std::vector<uint8_t> file, image;
  std::vector<Write> writes;

  void SetUp() override { playerSetWriteObserver(&record, this); }
  void TearDown() override {
    playerStop();
    playerSetWriteObserver(nullptr, nullptr);
  }
  static void record(void* context, uint8_t reg, uint8_t value) {
    static_cast<ProgramStart*>(context)->writes.push_back({reg, value});
  }
  void start(const KobModule& module) {
    file = kobBuild(module);
    image = file;
    image.resize(file.size() + 2, 0);
    playerStart(image.data(), static_cast<uint32_t>(file.size()));
  }
};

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

// The description reaches the program start's hook as shown text, before
// the start's one register write; without a hook nothing is printed.
TEST_F(ProgramStart, DescriptionIsShownThroughTheHook) {
  struct Case {
    const char* text;
    const char* shown;
  } cases[] = {{"", ""}, {"Song", "Song"}, {"a\tb\nc\x1b[2J\x7f", "a\tb\nc?[2J?"}};
  struct Seen {
    std::vector<std::string> texts;
    size_t writesBefore = 0;
    std::vector<Write>* writes = nullptr;
  } seen;
  seen.writes = &writes;
  auto hook = [](void* context, const std::string& text) {
    auto* s = static_cast<Seen*>(context);
    s->texts.push_back(text);
    s->writesBefore = s->writes->size();
  };
  for (const Case& c : cases) {
    KobModule module = onePattern({}, 0x06);
    module.hasDescription = true;
    module.description = c.text;
    module.instruments = {instrument(1, 0xAA)};
    seen.texts.clear();
    playerSetDescriptionHook(hook, &seen);
    writes.clear();
    testing::internal::CaptureStdout();
    start(module);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    playerSetDescriptionHook(nullptr, nullptr);
    EXPECT_EQ(seen.texts, std::vector<std::string>{c.shown}) << c.text;
    EXPECT_EQ(seen.writesBefore, 0u) << c.text;
    EXPECT_EQ(writes, (std::vector<Write>{{0x01, 0x20}})) << c.text;
  }
  // A module without a description does not call the hook.
  seen.texts.clear();
  playerSetDescriptionHook(hook, &seen);
  start(onePattern({}, 0x06));
  playerSetDescriptionHook(nullptr, nullptr);
  EXPECT_TRUE(seen.texts.empty());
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

TEST_F(ProgramStart, StartWritesOnlyWaveformSelectAndKeepsTheLength) {
  start(onePattern({}));
  EXPECT_EQ(writes, (std::vector<Write>{{0x01, 0x20}}));
  EXPECT_TRUE(playerIsPlaying());
  EXPECT_EQ(playerState.imageLength, file.size());
  for (uint8_t speed : playerState.slideSpeed) EXPECT_EQ(speed, 1);
}

TEST_F(ProgramStart, WrongMagicStopsAndStartsNothing) {
  start(onePattern({}));
  ASSERT_TRUE(playerIsPlaying());
  writes.clear();
  std::vector<uint8_t> bad = kobBuild(onePattern({}));
  bad[3] = '!';
  playerStart(bad.data(), static_cast<uint32_t>(bad.size()));
  EXPECT_FALSE(playerIsPlaying());
  EXPECT_EQ(playerState.image, image.data());  // the stopped state is left as it was
  EXPECT_TRUE(writes.empty());
  playerStart(bad.data(), 3);
  EXPECT_FALSE(playerIsPlaying());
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
