// The status display's parts that need no terminal: the lines of a frame at
// every width and style, the meters' scale and fall-off, the clock of what is
// heard, and the feed's ring as the main thread reads it.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cctype>
#include <string>
#include <vector>

#include "engine.h"
#include "status_display.h"
#include "status_feed.h"

namespace {

using namespace std::chrono_literals;

StatusView sampleView() {
  StatusView view;
  view.heardSamples = int64_t{83} * statusRate + 100;  // 1:23
  view.songSamples = int64_t{296} * statusRate;        // 4:56
  view.orderCount = 12;
  view.position = {3, 5, 17, 6, 2};
  for (int m = 0; m < statusMeters; ++m)
    view.levels[m] = m % 3 == 0 ? 0.0f : 0.1f * static_cast<float>(m);
  return view;
}

StatusStyle plainAscii() { return {false, false, true}; }

// A register log's view: no place, only the time, the pass and the levels.
StatusView logView() {
  StatusView view = sampleView();
  view.showsPlace = false;
  view.orderCount = 0;
  view.position = {0, 0, 0, 0, 2};
  return view;
}

TEST(StatusLines, EveryWidthFitsAndKeepsTheLastColumnsFree) {
  std::vector<StatusView> views{sampleView()};
  StatusView large = sampleView();
  large.heardSamples = int64_t{7200} * statusRate;
  large.songSamples = -1;
  large.position = {127, 255, 63, 31, 1000};
  large.listing = {12, 345, 0x1FF};
  views.push_back(large);
  views.push_back(logView());
  for (const StatusView& view : views) {
    for (StatusStyle style :
         {plainAscii(), StatusStyle{true, true, true}, StatusStyle{true, true, false}}) {
      for (int columns = 1; columns <= 200; ++columns) {
        SCOPED_TRACE(::testing::Message()
                     << "columns " << columns << " colour " << style.colour << " unicode "
                     << style.unicode << " cursor " << style.cursor);
        std::vector<std::string> lines = statusLines(view, columns, style);
        EXPECT_LE(lines.size(), style.cursor ? 3u : 1u);
        if (columns >= 13) {
          EXPECT_GE(lines.size(), 1u);
        }
        for (const std::string& line : lines) {
          EXPECT_LE(statusCells(line), columns - (style.cursor ? 2 : 1)) << line;
          EXPECT_EQ(line.find('\n'), std::string::npos);
          EXPECT_EQ(line.find('\r'), std::string::npos);
        }
      }
    }
  }
}

TEST(StatusLines, WideMediumAndNarrowForms) {
  StatusView view = sampleView();
  std::vector<std::string> wide = statusLines(view, 100, plainAscii());
  ASSERT_EQ(wide.size(), 2u);
  EXPECT_EQ(wide[0], "1:23 / 4:56   pass 2   order 3/12   pattern 5   line 17   speed 6");
  // Nine labelled meters of six cells and the mix of twelve; channel 1 is
  // silent, channel 2 at a tenth.
  EXPECT_EQ(wide[1].substr(0, 15), "1...... 2#.....");
  EXPECT_NE(wide[1].find("  mix "), std::string::npos);

  std::vector<std::string> forty = statusLines(view, 40, plainAscii());
  ASSERT_EQ(forty.size(), 2u);
  EXPECT_EQ(forty[0], "1:23/4:56 p2 o3/12 P5 L17 s6");
  EXPECT_EQ(forty[1].substr(0, 6), "1. 2: ");
  EXPECT_EQ(statusCells(forty[1]), 34);

  std::vector<std::string> narrow = statusLines(view, 20, plainAscii());
  ASSERT_EQ(narrow.size(), 3u);
  EXPECT_EQ(narrow[0], "1:23/4:56 p2");
  EXPECT_EQ(narrow[1], "o3/12 P5 L17 s6");
  EXPECT_EQ(narrow[2], ".:-.=+.*# .");

  // No pass before the song has looped, and an unknown length.
  view.position.pass = 1;
  view.songSamples = -1;
  EXPECT_EQ(statusLines(view, 100, plainAscii())[0],
            "1:23 / -:--   order 3/12   pattern 5   line 17   speed 6");
}

// A log has no order, pattern, line or speed: its status is the time and
// the pass in each form, never an empty line where a module's place goes.
TEST(StatusLines, ALogShowsItsTimeAndPassOnly) {
  struct Case {
    int columns;
    StatusStyle style;
    std::vector<std::string> status;  // the lines before the meters
  } cases[] = {
      {100, plainAscii(), {"1:23 / 4:56   pass 2"}},
      {21, plainAscii(), {"1:23 / 4:56  pass 2"}},
      {14, plainAscii(), {"1:23/4:56 p2"}},
      {13, plainAscii(), {"1:23/4:56 p"}},
      {200, StatusStyle{false, false, false}, {"1:23 / 4:56   pass 2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.columns);
    std::vector<std::string> lines = statusLines(logView(), c.columns, c.style);
    ASSERT_GE(lines.size(), c.status.size());
    for (size_t i = 0; i < c.status.size(); ++i) {
      if (c.style.cursor)
        EXPECT_EQ(lines[i], c.status[i]);
      else
        EXPECT_EQ(lines[i].rfind(c.status[i] + "  1", 0), 0u) << lines[i];
    }
    EXPECT_EQ(lines.size(), c.style.cursor ? c.status.size() + 1 : 1u);
    for (const std::string& line : lines) EXPECT_FALSE(line.empty());
  }
  // Before the loop has come round: no pass, as for a module.
  StatusView first = logView();
  first.position.pass = 1;
  EXPECT_EQ(statusLines(first, 100, plainAscii())[0], "1:23 / 4:56");
}

TEST(StatusLogPass, CountsTheLoopsComingRound) {
  // Once through is 10 samples, the loop the last 4 of them.
  struct Case {
    int64_t heard, onceThrough, loopStart;
    uint16_t pass;
  } cases[] = {
      {0, 10, 6, 1},    {9, 10, 6, 1},  {10, 10, 6, 2},
      {13, 10, 6, 2},   {14, 10, 6, 3}, {10 + 4 * 70000, 10, 6, UINT16_MAX},  // held at the top
      {500, 10, -1, 1},  // no loop: it plays on in pass 1
      {500, 10, 10, 1},  // an empty loop counts nothing
      {10, 10, 0, 2},    // the whole log loops
      {30, 10, 0, 4},
  };
  for (const Case& c : cases)
    EXPECT_EQ(statusLogPass(c.heard, c.onceThrough, c.loopStart), c.pass)
        << c.heard << " of " << c.onceThrough << " from " << c.loopStart;
}

/*
** What the program adds: the file's number in a list of more than one, at
** the end of the status in each form, and a muted channel's meter as x
** marks, labelled or bare, ASCII or block glyphs.
*/
TEST(StatusLines, TheListingShowsTheFileAndTheMutedChannels) {
  StatusView view = sampleView();
  view.listing = {2, 5, 0};
  EXPECT_EQ(statusLines(view, 100, plainAscii())[0],
            "1:23 / 4:56   pass 2   order 3/12   pattern 5   line 17   speed 6   file 2/5");
  EXPECT_EQ(statusLines(view, 40, plainAscii())[0], "1:23/4:56 p2 o3/12 P5 L17 s6 f2/5");
  EXPECT_EQ(statusLines(view, 20, plainAscii())[1], "o3/12 P5 L17 s6 f2");
  StatusView log = logView();
  log.listing = {2, 5, 0};
  EXPECT_EQ(statusLines(log, 100, plainAscii())[0], "1:23 / 4:56   pass 2   file 2/5");
  view.listing = {1, 1, 0};
  EXPECT_EQ(statusLines(view, 100, plainAscii())[0],
            "1:23 / 4:56   pass 2   order 3/12   pattern 5   line 17   speed 6");

  view.listing = {1, 1, 0b000001001};  // channels 1 and 4
  for (float& level : view.levels) level = 1.0f;
  EXPECT_EQ(statusLines(view, 100, plainAscii())[1].substr(0, 31),
            "1xxxxxx 2###### 3###### 4xxxxxx");
  EXPECT_EQ(statusLines(view, 100, StatusStyle{false, true, true})[1].substr(0, 1 + 6 * 2 + 1),
            "1\u00D7\u00D7\u00D7\u00D7\u00D7\u00D7 ");
  EXPECT_EQ(statusLines(view, 20, plainAscii())[2], "x@@x@@@@@ @");
}

TEST(StatusLines, ColourOnlyWhenTheStyleHasIt) {
  StatusView view = sampleView();
  for (bool colour : {false, true}) {
    StatusStyle style{colour, true, true};
    bool escapes = false;
    for (const std::string& line : statusLines(view, 80, style))
      escapes |= line.find('\x1b') != std::string::npos;
    EXPECT_EQ(escapes, colour);
  }
}

TEST(StatusLines, WithoutCursorMovementOneLineCarriesWhatFits) {
  StatusView view = sampleView();
  StatusStyle dumb{false, false, false};
  std::vector<std::string> wide = statusLines(view, 200, dumb);
  ASSERT_EQ(wide.size(), 1u);
  EXPECT_EQ(wide[0].rfind("1:23 / 4:56   pass 2", 0), 0u);
  EXPECT_NE(wide[0].find("mix"), std::string::npos);
  EXPECT_EQ(statusLines(view, 40, dumb), std::vector<std::string>{"1:23/4:56 p2 o3/12 P5 L17 s6"});
  EXPECT_EQ(statusLines(view, 10, dumb), std::vector<std::string>{"1:23/4:56"});
}

TEST(StatusStyle, FromTheEnvironment) {
  struct Case {
    const char* noColour;
    const char* term;
    const char* lcAll;
    const char* lang;
    StatusStyle expected;
    const char* xtermVersion = nullptr;
    const char* tmux = nullptr;
  } cases[] = {
      {nullptr, "xterm-256color", nullptr, "en_GB.UTF-8", {true, true, true}},
      {"1", "xterm", nullptr, "C.utf8", {false, true, true}},
      {"", "xterm", nullptr, nullptr, {true, false, true}},  // an empty NO_COLOR asks nothing
      {nullptr, "dumb", nullptr, "C.UTF-8", {false, true, false}},
      {nullptr, nullptr, "C", "en_GB.UTF-8", {true, false, true}},  // LC_ALL wins
      // Who cuts lines on a resize instead of wrapping them anew: xterm
      // itself (not tmux run in it), the Linux console, st.
      {nullptr, "xterm", nullptr, "C", {true, false, true, false}, "XTerm(379)"},
      {nullptr, "tmux-256color", nullptr, "C", {true, false, true, true}, "XTerm(379)", "/s,1,0"},
      {nullptr, "linux", nullptr, "C", {true, false, true, false}},
      {nullptr, "st-256color", nullptr, "C", {true, false, true, false}},
      {nullptr, "screen", nullptr, "C", {true, false, true, true}},
  };
  auto put = [](const char* name, const char* value) {
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  };
  for (const Case& c : cases) {
    put("NO_COLOR", c.noColour);
    put("TERM", c.term);
    put("LC_ALL", c.lcAll);
    put("LC_CTYPE", nullptr);
    put("LANG", c.lang);
    put("XTERM_VERSION", c.xtermVersion);
    put("TMUX", c.tmux);
    put("STY", nullptr);
    StatusStyle style = statusStyleFromEnvironment();
    SCOPED_TRACE(::testing::Message()
                 << (c.term ? c.term : "(no TERM)") << " " << (c.lang ? c.lang : ""));
    EXPECT_EQ(style.colour, c.expected.colour);
    EXPECT_EQ(style.unicode, c.expected.unicode);
    EXPECT_EQ(style.cursor, c.expected.cursor);
    EXPECT_EQ(style.rewraps, c.expected.rewraps);
  }
}

// The rows lines take after a resize: where the terminal wraps lines anew, a
// line longer than the width takes as many rows as it is wrapped into; where
// it cuts them, one.
TEST(StatusRows, AsTheTerminalWrapsOrCutsTheLines) {
  StatusStyle wraps;
  StatusStyle cuts;
  cuts.rewraps = false;
  struct Case {
    std::vector<int> cells;
    int columns;
    int wrapped, cut;
  } cases[] = {
      {{57, 89}, 90, 2, 2}, {{57, 89}, 89, 2, 2}, {{57, 89}, 88, 3, 2},
      {{57, 89}, 44, 5, 2}, {{57, 89}, 29, 6, 2}, {{0, 12}, 10, 3, 2},  // an empty line is a row
      {{}, 80, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(statusRows(c.cells, c.columns, wraps), c.wrapped) << c.columns;
    EXPECT_EQ(statusRows(c.cells, c.columns, cuts), c.cut) << c.columns;
  }
}

TEST(StatusText, TimeAndCells) {
  EXPECT_EQ(statusTime(0), "0:00");
  EXPECT_EQ(statusTime(-5), "0:00");
  EXPECT_EQ(statusTime(int64_t{61} * statusRate - 1), "1:00");
  EXPECT_EQ(statusTime(int64_t{61} * statusRate), "1:01");
  EXPECT_EQ(statusTime(int64_t{3600} * statusRate), "60:00");
  EXPECT_EQ(statusCells("ab\x1b[31mc\x1b[0m"), 3);
  EXPECT_EQ(statusCells("\u2588\u00B7x"), 3);
}

TEST(StatusMeters, ScaleAndFallOff) {
  EXPECT_EQ(statusLevel(0, 0), 0.0f);
  EXPECT_FLOAT_EQ(statusLevel(4096, 0), 1.0f);
  EXPECT_FLOAT_EQ(statusLevel(8000, 0), 1.0f);
  EXPECT_NEAR(statusLevel(2048, 0), 1.0f - 6.02f / 48, 1e-3);
  EXPECT_NEAR(statusLevel(4096, kobChannelCount), 1.0f - 18.06f / 48, 1e-3);
  EXPECT_EQ(statusLevel(1, kobChannelCount), 0.0f);
  EXPECT_EQ(statusLevel(16, 0), 0.0f);  // below the 48 dB shown
  EXPECT_GT(statusLevel(17, 0), 0.0f);

  StatusMeters meters;
  uint16_t loud[statusMeters] = {4096};
  uint16_t none[statusMeters] = {};
  meters.update(loud, 0.1);
  EXPECT_FLOAT_EQ(meters.levels[0], 1.0f);
  EXPECT_EQ(meters.levels[1], 0.0f);
  meters.update(none, 0.8);  // 24 dB down
  EXPECT_NEAR(meters.levels[0], 0.5f, 1e-5);
  uint16_t quieter[statusMeters] = {1024};  // -12 dB: higher than what is left
  meters.update(quieter, 0.4);
  EXPECT_NEAR(meters.levels[0], 0.75f, 1e-3);
  meters.update(none, 2.0);
  EXPECT_EQ(meters.levels[0], 0.0f);
}

TEST(StatusMeters, AnEmptyMeterMeansSilence) {
  StatusView view = sampleView();
  for (float& level : view.levels) level = 0.0f;
  view.levels[4] = 0.001f;
  for (StatusStyle style : {plainAscii(), StatusStyle{false, true, true}}) {
    for (int columns : {20, 40, 80, 120}) {
      std::vector<std::string> lines = statusLines(view, columns, style);
      const std::string& meters = lines.back();
      const std::string empty = style.unicode ? "\u00B7" : ".";
      size_t marks = 0;
      for (size_t at = 0; at < meters.size();) {
        auto c = static_cast<unsigned char>(meters[at]);
        size_t length = c < 0x80 ? 1 : c < 0xE0 ? 2 : 3;
        std::string cell = meters.substr(at, length);
        bool label = length == 1 && (std::isdigit(c) || std::isalpha(c) || c == ' ');
        if (!label && cell != empty) ++marks;
        at += length;
      }
      EXPECT_EQ(marks, 1u) << columns << ": " << meters;
    }
  }
}

TEST(HeardClock, QueuedBlocksComeOffAndTimeMovesOnBetweenBlocks) {
  HeardClock clock(2048, 4, 100);
  auto t0 = HeardClock::Clock::now();
  EXPECT_EQ(clock.heard(0, t0, t0), 0);
  EXPECT_EQ(clock.heard(3, t0, t0), 0);  // the silence queued at the open still plays
  EXPECT_EQ(clock.heard(5, t0 + 1ms, t0 + 1ms), 2048 - 100);
  EXPECT_EQ(clock.heard(5, t0 + 1ms, t0 + 11ms), 2048 + 441 - 100);
  EXPECT_EQ(clock.heard(5, t0 + 1ms, t0 + 1s), 4096 - 100);  // at most a block between two
  // A block that comes early makes no step back.
  EXPECT_EQ(clock.heard(6, t0 + 1s, t0 + 1s), 4096 - 100);
  EXPECT_EQ(clock.heard(6, t0 + 1s, t0 + 1s + 20ms), 4096 + 882 - 100);

  // A block first looked at 10 ms after the audio thread stamped it: the
  // time counts from the stamp, not from the look.
  HeardClock late(2048, 4, 100);
  late.heard(3, t0, t0);
  EXPECT_EQ(late.heard(5, t0 + 1ms, t0 + 11ms), 2048 + 441 - 100);
}

TEST(StatusFeed, TheRingHoldsTheLastBlocksWhole) {
  StatusFeed feed;
  statusFeedReset(feed, SongLength{});
  SongPlace place;
  place.speed = 6;
  std::vector<int16_t> samples(2048, 0);
  for (int block = 0; block < StatusFeed::slots + 3; ++block) {
    statusFeedBlockBegin(feed, place);
    feed.peaks[block % kobChannelCount] = static_cast<uint16_t>(block + 1);
    samples[5] = static_cast<int16_t>(-100 * block);
    statusFeedBlockEnd(feed, place, samples.data(), 2048);
  }
  uint64_t published = statusFeedPublished(feed);
  EXPECT_EQ(published, StatusFeed::slots + 3u);
  StatusBlockReport report;
  EXPECT_FALSE(statusFeedRead(feed, 2, &report)) << "overwritten";
  EXPECT_FALSE(statusFeedRead(feed, published, &report)) << "not yet written";
  for (uint64_t block = 3; block < published; ++block) {
    ASSERT_TRUE(statusFeedRead(feed, block, &report)) << block;
    EXPECT_EQ(report.peaks[block % kobChannelCount], block + 1);
    EXPECT_EQ(report.peaks[kobChannelCount], 100 * block);
    EXPECT_EQ(report.changeAt, 2048u);  // no line read
    EXPECT_EQ(report.start.speed, 6);
  }
}

}  // namespace
