// The module summary: what it reports of a built module, the warnings for
// what playback skips, and reads that stay inside the file for any prefix
// or corruption of a real module.
#include "player.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "fixture_modules.h"
#include "temp_files.h"

namespace {

KobSummary summarize(const std::vector<uint8_t>& bytes) {
  // An exactly sized copy: any read past the end is a heap overflow that
  // the address sanitizer reports.
  std::vector<uint8_t> exact(bytes);
  exact.shrink_to_fit();
  return kobSummarize(exact.data(), static_cast<uint32_t>(exact.size()));
}

bool hasWarning(const KobSummary& s, const std::string& part) {
  for (const std::string& w : s.warnings)
    if (w.find(part) != std::string::npos) return true;
  return false;
}

TEST(KobSummary, ReportsHeaderInstrumentsOrdersAndPatterns) {
  KobModule m = introAndBody();
  m.hasDescription = true;
  m.description = "two parts";
  m.instruments.push_back(fixtureInstrument(7, 2));
  KobSummary s = summarize(kobBuild(m));
  ASSERT_FALSE(s.error) << *s.error;
  EXPECT_EQ(s.description, "two parts");
  EXPECT_EQ(s.speed, 2u);
  EXPECT_EQ(s.samplesPerTick, 2450);
  ASSERT_EQ(s.instruments.size(), 2u);
  EXPECT_EQ(s.instruments[0].number, 3u);
  EXPECT_EQ(s.instruments[1].number, 7u);
  EXPECT_EQ(s.instruments[1].data, fixtureInstrument(7, 2).data);
  EXPECT_EQ(s.orders, (std::vector<uint8_t>{0, 1, 0x81}));
  ASSERT_EQ(s.patterns.size(), 2u);
  EXPECT_EQ(s.patterns[1].number, 1u);
  ASSERT_EQ(s.patterns[1].lines.size(), 2u);
  EXPECT_EQ(s.patterns[1].lines[1].line, 20);
  const KobEventInfo& slide = s.patterns[1].lines[1].events.at(0);
  EXPECT_EQ(slide.channel, 1);
  EXPECT_EQ(slide.note, 2);
  EXPECT_EQ(slide.octave, 5);
  EXPECT_EQ(slide.effect, 3);
  EXPECT_EQ(slide.param, 8);
  EXPECT_EQ(s.patterns[0].eventCount, 2u);
  EXPECT_TRUE(s.warnings.empty());
}

TEST(KobSummary, WarnsAboutWhatPlaybackSkips) {
  KobModule m;
  m.flags = 6;
  m.instruments = {fixtureInstrument(2, 0), fixtureInstrument(40, 0), fixtureInstrument(2, 5)};
  KobPattern p, second;
  p.lines = {
      {0, {{12, 1, 4, 2, 0, 0}, {0, 13, 4, 0, 0, 0}, {1, 15, 4, 0, 3, 2}}},
      {1, {{2, 5, 4, 9, 0, 0}, {3, 5, 4, 9, 0, 0}}},
      {2, {{0, 0, 0, 0, 13, 5}, {1, 1, 1, 0, 0, 0}}},
      {2, {{0, 1, 1, 0, 0, 0}}},  // numbered like the line before: never read
  };
  second.lines = {{0, {{0, 1, 4, 2, 0, 0}}}};
  m.patterns = {p, second};
  m.orders = {0, 1};
  std::vector<uint8_t> bytes = kobBuild(m);
  // Point pattern 1's offset table entry past the end of the file.
  size_t table = 18 + 3 * 12 + 1 + 1 + 2;
  bytes[table + 2] = 0xFF;
  bytes[table + 3] = 0xFF;
  KobSummary s = summarize(bytes);
  ASSERT_FALSE(s.error) << *s.error;
  const char* expected[] = {
      "number 40, above 31: skipped",
      "instrument 2 is defined twice",
      "channel 12, above 8: ignored",
      "note value 13: ignored",
      "slides to a key off: ignored",
      "instrument 9 is not defined: its 2 notes play silently",
      "events after the jump",
      "comes after line 2 and is never read",
      "pattern 1: offset 65535 is past the end of the file",
  };
  for (const char* warning : expected) EXPECT_TRUE(hasWarning(s, warning)) << warning;
  EXPECT_EQ(s.warnings.size(), std::size(expected));
  ASSERT_EQ(s.instruments.size(), 1u);
  EXPECT_EQ(s.instruments[0].data, fixtureInstrument(2, 5).data);
  EXPECT_EQ(s.patterns[0].lines.size(), 3u);
  EXPECT_FALSE(s.patterns[1].present);
}

// A jump the player drops with its event (a channel above 8, a note 13)
// ends nothing: only a playable jump cuts its line short.
TEST(KobSummary, OnlyAPlayableJumpEndsItsLine) {
  struct Case {
    KobEvent jump;
    bool cutsTheLine;
  } cases[] = {
      {{0, 0, 0, 0, 13, 5}, true},  {{0, 1, 4, 0, 13, 63}, true},  {{0, 0, 0, 0, 13, 64}, false},
      {{9, 0, 0, 0, 13, 5}, false}, {{0, 13, 4, 0, 13, 5}, false},
  };
  for (const Case& c : cases) {
    KobModule m;
    KobPattern p;
    p.lines = {{0, {c.jump, {1, 1, 4, 0, 0, 0}}}};
    m.patterns = {p};
    m.orders = {0};
    KobSummary s = summarize(kobBuild(m));
    ASSERT_FALSE(s.error) << *s.error;
    EXPECT_EQ(hasWarning(s, "events after the jump"), c.cutsTheLine)
        << int(c.jump.channel) << " " << int(c.jump.note) << " " << int(c.jump.param);
  }
}

TEST(KobSummary, StructuralFaultsStopTheReading) {
  KobModule zeroOrders = loopingTune();
  zeroOrders.orders.clear();
  struct Case {
    std::vector<uint8_t> bytes;
    const char* says;
  } cases[] = {
      {{}, "KOB"},
      {{'K', 'O', 'B', ' ', 0, 0}, "header"},
      {{'K', 'O', 'B', ' ', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80, 'a', 'b'}, "description"},
      {{'K', 'O', 'B', ' ', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 6, 5, 1, 2}, "instrument"},
      {kobBuild(zeroOrders), "order count 0"},
  };
  for (const Case& c : cases) {
    KobSummary s = summarize(c.bytes);
    ASSERT_TRUE(s.error) << c.says;
    EXPECT_NE(s.error->find(c.says), std::string::npos) << *s.error;
  }
}

// Every prefix of a real module, and many corrupted copies of it, are read
// without a read outside the bytes (the sanitizer build checks this); what
// the summary reports always lies inside them.
TEST(KobSummary, StaysInsideTruncatedAndCorruptedModules) {
  std::vector<uint8_t> song =
      support::readFile(std::string(KORVO_SOURCE_DIR) + "/examples/greensleeves.kob");
  auto insideFile = [](const KobSummary& s, size_t size) {
    for (const KobPatternInfo& p : s.patterns)
      for (const KobLineInfo& line : p.lines) {
        if (line.offset >= size) return false;
        for (const KobEventInfo& e : line.events)
          if (e.offset + 3 > size) return false;
      }
    return true;
  };
  for (size_t size = 0; size <= song.size(); ++size) {
    std::vector<uint8_t> prefix(song.begin(), song.begin() + long(size));
    KobSummary s = summarize(prefix);
    ASSERT_TRUE(insideFile(s, size)) << size;
    if (size < 18) {
      ASSERT_TRUE(s.error) << size;
    }
  }
  std::mt19937 random(12345);
  for (int round = 0; round < 3000; ++round) {
    std::vector<uint8_t> copy = song;
    for (int flips = 1 + round % 8; flips > 0; --flips)
      copy[random() % copy.size()] = static_cast<uint8_t>(random());
    ASSERT_TRUE(insideFile(summarize(copy), copy.size())) << round;
  }
}

}  // namespace
