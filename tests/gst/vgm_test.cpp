// VGM register logs through the plugin: a log built in code, plain and
// gzip-compressed, is found by the type finder and played by korvodec as
// korvo-render plays it, with its length, repeats and its GD3 texts as
// tags; a malformed log posts the reader's reason on the bus. Seeks in a
// log are seek_test.cpp's.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gst_harness.h"
#include "gst_logs.h"

namespace {

using namespace gsttest;
using Bytes = std::vector<uint8_t>;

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
