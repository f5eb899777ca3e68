// VGM register logs through the plugin: a log built in code, plain and
// gzip-compressed, is found by the type finder and played by korvodec as
// korvo-render plays it, with its length, repeats, exact seeks and its GD3
// texts as tags; a malformed log posts the reader's reason on the bus.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gst_harness.h"
#include "vgm_writer.h"

namespace {

using namespace gsttest;
using Bytes = std::vector<uint8_t>;

// One voice on channel 0: a held note, then a looping part of four notes,
// each keyed on for a 50th of a second and off for a 60th; GD3 texts.
TestVgm loopingLog() {
  TestVgm v;
  for (int slot : {0, 3}) {
    v.writes({{0x20 + slot, 0x21},
              {0x40 + slot, slot == 3 ? 0x00 : 0x18},
              {0x60 + slot, 0xF4},
              {0x80 + slot, 0x46}});
  }
  v.write(0xC0, 0x06).write(0xA0, 0x00).write(0xB0, 0x32).wait(2000).markLoop();
  for (int fnum : {0x158, 0x181, 0x1B0, 0x202}) {
    v.write(0xA0, fnum & 0xFF).write(0xB0, 0x30 | (fnum >> 8)).wait50th();
    v.write(0xB0, 0x10 | (fnum >> 8)).wait60th();
  }
  v.end();
  v.withTags = true;
  // Track, game, system (English and original), author (both), date,
  // ripper, notes.
  v.tags = {u"Log title", u"", u"Game", u"",       u"System", u"",
            u"Author",    u"", u"2026", u"ripper", u"notes"};
  return v;
}

// The log written as a plain .vgm and as a gzip-compressed .vgz file.
struct LogFiles {
  TempFolder folder;
  std::string plain = folder.path("log.vgm");
  std::string gzip = folder.path("log.vgz");
  LogFiles() {
    Bytes bytes = loopingLog().bytes();
    writeFile(plain, bytes);
    writeFile(gzip, gzipBytes(bytes));
  }
};

/*
** Both files through korvodec and through decodebin (the type finder picks
** the element), once through and with repeat=2: every sample and the
** duration are korvo-render's for the same number of passes.
*/
TEST(VgmLogs, PlayAsKorvoRenderPlaysThem) {
  LogFiles logs;
  struct Decoder {
    const char* element;
    int repeat;
  } decoders[] = {{"korvodec", 0}, {"decodebin", 0}, {"korvodec repeat=2", 2}};
  for (const std::string& path : {logs.plain, logs.gzip}) {
    for (const Decoder& d : decoders) {
      SCOPED_TRACE(path + " through " + d.element);
      const Samples& expected = rendered(path, {"--loops", std::to_string(d.repeat + 1)});
      ASSERT_GT(expected.size(), 8000u);
      Pipeline p("filesrc location=\"" + path + "\" ! " + d.element +
                 " ! appsink name=sink sync=false");
      ASSERT_TRUE(p.setState(GST_STATE_PLAYING)) << p.pendingError();
      gint64 duration = -1;
      EXPECT_TRUE(gst_element_query_duration(p.get(), GST_FORMAT_TIME, &duration));
      EXPECT_EQ(duration, static_cast<gint64>(sampleTime(static_cast<int64_t>(expected.size()))));
      Pulled pulled;
      pull(p.appsink(), expected.size() + 1, &pulled);
      EXPECT_TRUE(pulled.eos);
      EXPECT_EQ(p.pendingError(), "");
      EXPECT_EQ(pulled.samples.size(), expected.size());
      EXPECT_TRUE(pulled.samples == expected) << "the samples differ";
    }
  }
}

// A seek into the third pass of the looping part, then one back into the
// held note: each plays on exactly as the uninterrupted render does.
TEST(VgmLogs, SeeksLandOnTheirSample) {
  LogFiles logs;
  const Samples& song = rendered(logs.gzip, {"--loops", "3"});
  Pipeline p("filesrc location=\"" + logs.gzip +
             "\" ! korvodec name=dec repeat=2 ! appsink name=sink sync=false");
  ASSERT_TRUE(p.setState(GST_STATE_PLAYING)) << p.pendingError();
  for (int64_t target : {int64_t{17000}, int64_t{1234}}) {
    SCOPED_TRACE("seek to sample " + std::to_string(target));
    ASSERT_TRUE(gst_element_seek_simple(
        p.byName("dec"), GST_FORMAT_DEFAULT,
        static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE), target));
    Pulled pulled;
    pull(p.appsink(), 3000, &pulled);
    ASSERT_GE(pulled.samples.size(), 3000u);
    ASSERT_FALSE(pulled.buffers.empty());
    EXPECT_EQ(pulled.buffers.front().offset, static_cast<guint64>(target));
    Samples slice(song.begin() + target, song.begin() + target + 3000);
    EXPECT_TRUE(Samples(pulled.samples.begin(), pulled.samples.begin() + 3000) == slice);
  }
}

TEST(VgmLogs, TagsCarryTheGd3TextsAndTheFormat) {
  LogFiles logs;
  Pipeline p("filesrc location=\"" + logs.gzip + "\" ! decodebin ! fakesink");
  ASSERT_TRUE(p.setState(GST_STATE_PLAYING)) << p.pendingError();
  std::string error;
  ASSERT_TRUE(p.waitEnd(&error)) << error;
  struct Expected {
    const char* tag;
    const char* value;
  } expected[] = {{GST_TAG_TITLE, "Log title"},
                  {GST_TAG_ARTIST, "Author"},
                  {GST_TAG_ALBUM, "Game"},
                  {GST_TAG_COMMENT, "notes"},
                  {GST_TAG_CONTAINER_FORMAT, "VGM register log"},
                  {GST_TAG_AUDIO_CODEC, "YM3812 register log"}};
  for (const Expected& e : expected) {
    gchar* value = nullptr;
    ASSERT_TRUE(gst_tag_list_get_string(p.tags(), e.tag, &value)) << e.tag;
    EXPECT_STREQ(value, e.value) << e.tag;
    g_free(value);
  }
}

// Malformed logs: the error on the bus holds the reader's reason.
TEST(VgmLogs, AMalformedLogPostsTheReason) {
  Bytes good = loopingLog().bytes();
  Bytes cutHeader(good.begin(), good.begin() + 0x30);
  Bytes loopPastData = good;
  TestVgm::put(loopPastData, 0x1C, 0x10000);
  Bytes gz = gzipBytes(good);
  Bytes cutGzip(gz.begin(), gz.begin() + static_cast<std::ptrdiff_t>(gz.size() / 2));
  struct Case {
    const char* name;
    Bytes bytes;
    const char* reason;
  } cases[] = {{"header cut short", cutHeader, "header is cut short"},
               {"loop offset past the data", loopPastData, "loop offset"},
               {"gzip stream cut short", cutGzip, "cut short"}};
  TempFolder folder;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = folder.path("bad.vgm");
    writeFile(path, c.bytes);
    Pipeline p("filesrc location=\"" + path + "\" ! korvodec ! fakesink");
    gst_element_set_state(p.get(), GST_STATE_PLAYING);
    std::string error;
    EXPECT_FALSE(p.waitEnd(&error, 20));
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  }
}

}  // namespace
