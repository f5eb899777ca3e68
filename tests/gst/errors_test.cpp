// Bad input and clean-up: each malformed module of the shared table either
// posts an error naming the module check's reason on the bus, or plays; a
// file too large or not a module at all is refused the same way; and no
// GStreamer object outlives the pipelines that made it (leaks of plain
// memory are the sanitizer build's to find).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <set>

#include "gst_harness.h"
#include "malformed_modules.h"

namespace {

using namespace gsttest;
using malformed::base;
using malformed::Bytes;
using malformed::Case;
using malformed::orderCountAt;
using malformed::patched;

class Malformed : public ::testing::TestWithParam<Case> {};

/*
** A refused module ends the pipeline with an error whose message holds the
** reason; a playable one gives its first 8820 samples, korvo-render's, and
** no error. Nothing hangs: every wait has a timeout.
*/
TEST_P(Malformed, RefusedWithTheReasonOrPlayed) {
  const Case& c = GetParam();
  TempFolder folder;
  std::string path = folder.path("in.kob");
  writeFile(path, c.file);
  Pipeline p("filesrc location=\"" + path + "\" ! korvodec ! appsink name=sink sync=false");
  gst_element_set_state(p.get(), GST_STATE_PLAYING);
  if (!c.refusedFor.empty()) {
    std::string error;
    EXPECT_FALSE(p.waitEnd(&error, 20));
    EXPECT_NE(error.find(c.refusedFor), std::string::npos) << error;
    return;
  }
  Pulled pulled;
  pull(p.appsink(), 8820, &pulled);
  EXPECT_EQ(p.pendingError(), "");
  ASSERT_GE(pulled.samples.size(), 8820u);
  const Samples& expected = rendered(path, {"--samples", "8820"});
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), pulled.samples.begin()));
}

INSTANTIATE_TEST_SUITE_P(Modules, Malformed, ::testing::ValuesIn(malformed::cases()),
                         [](const ::testing::TestParamInfo<Case>& param) {
                           std::string name;
                           for (char ch : std::string(param.param.name))
                             name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                           return name;
                         });

// A file larger than libkorvo takes is refused before it is read (pulled,
// its size is known) or while it still arrives (pushed), and the stream
// ends: the first 16 MiB (a module padded with zeros, which alone would
// play) never play.
TEST(Refusals, AFileLargerThanTheLimitIsRefusedWithoutWaitingForItsEnd) {
  TempFolder folder;
  std::string path = folder.path("large.kob");
  Bytes large = base();
  large.resize((16u << 20) + 1, 0);
  writeFile(path, large);
  for (const char* upstream : {"", "queue ! "}) {
    SCOPED_TRACE(std::string("filesrc ! ") + upstream + "korvodec");
    Pipeline p("filesrc location=\"" + path + "\" ! " + upstream +
               "korvodec ! appsink name=sink sync=false");
    gst_element_set_state(p.get(), GST_STATE_PLAYING);
    std::string error;
    EXPECT_FALSE(p.waitEnd(&error, 20));
    EXPECT_NE(error.find("larger than 16777216 bytes"), std::string::npos) << error;
    Pulled pulled;
    pull(p.appsink(), 1, &pulled);
    EXPECT_TRUE(pulled.eos);
    EXPECT_TRUE(pulled.samples.empty());
  }
}

// Through decodebin a file that is not a module never reaches korvodec.
TEST(Refusals, DecodebinLeavesOtherFilesAlone) {
  TempFolder folder;
  std::string path = folder.path("text.kob");
  Bytes text(2000, 'a');
  writeFile(path, text);
  Pipeline p("filesrc location=\"" + path + "\" ! decodebin name=dec ! fakesink");
  gst_element_set_state(p.get(), GST_STATE_PLAYING);
  std::string error;
  EXPECT_FALSE(p.waitEnd(&error, 20));
  EXPECT_NE(error, "timeout");
  EXPECT_EQ(p.pendingError().find("KOB"), std::string::npos);
}

// The leak tracer, which GstEnvironment enables for every test program.
GstTracer* leakTracer() {
  GstTracer* found = nullptr;
  GList* tracers = gst_tracing_get_active_tracers();
  for (GList* t = tracers; t != nullptr; t = t->next) {
    if (std::string(G_OBJECT_TYPE_NAME(t->data)) == "GstLeaksTracer")
      found = GST_TRACER(gst_object_ref(t->data));
  }
  g_list_free_full(tracers, gst_object_unref);
  return found;
}

// Every GStreamer object alive now, by type and address, once the threads
// of finished tasks are gone.
std::set<std::string> liveObjects(GstTracer* tracer) {
  gst_task_cleanup_all();
  GstStructure* live = nullptr;
  g_signal_emit_by_name(tracer, "get-live-objects", &live);
  std::set<std::string> objects;
  if (live == nullptr) return objects;
  const GValue* list = gst_structure_get_value(live, "live-objects-list");
  for (guint i = 0; list != nullptr && i < gst_value_list_get_size(list); ++i) {
    const GstStructure* entry = gst_value_get_structure(gst_value_list_get_value(list, i));
    const GValue* object = gst_structure_get_value(entry, "object");
    if (object == nullptr) continue;
    const void* address =
        G_VALUE_HOLDS_OBJECT(object) ? g_value_get_object(object) : g_value_get_boxed(object);
    char text[160];
    std::snprintf(text, sizeof text, "%s at %p", G_VALUE_TYPE_NAME(object), address);
    objects.insert(text);
  }
  gst_structure_free(live);
  return objects;
}

/*
** Runs the element's pipelines twice: the first time loads every plugin and
** makes GStreamer's lasting objects, the second must leave nothing behind.
** Covered: a whole song, decodebin, seeks, a refused module, and a state
** change to NULL in the middle of playback.
*/
TEST(Leaks, NoObjectOutlivesItsPipeline) {
  TempFolder folder;
  std::string song = folder.path("tune.kob");
  writeFile(song, kobBuild(loopingTune()));
  std::string bad = folder.path("bad.kob");
  writeFile(bad, patched(base(), orderCountAt, {0}));
  auto runAll = [&] {
    {
      Pipeline p("filesrc location=\"" + song + "\" ! decodebin ! fakesink");
      p.setState(GST_STATE_PLAYING);
      std::string error;
      EXPECT_TRUE(p.waitEnd(&error)) << error;
    }
    {
      Pipeline p("filesrc location=\"" + song + "\" ! korvodec ! appsink name=sink sync=false");
      p.setState(GST_STATE_PLAYING);
      Pulled pulled;
      pull(p.appsink(), 5000, &pulled);
      gst_element_seek_simple(p.get(), GST_FORMAT_TIME, GST_SEEK_FLAG_FLUSH, GST_SECOND);
      pull(p.appsink(), 5000, &pulled);
      EXPECT_GE(pulled.samples.size(), 10000u);
    }
    {
      Pipeline p("filesrc location=\"" + bad + "\" ! korvodec ! fakesink");
      gst_element_set_state(p.get(), GST_STATE_PLAYING);
      std::string error;
      EXPECT_FALSE(p.waitEnd(&error));
    }
  };
  GstTracer* tracer = leakTracer();
  ASSERT_NE(tracer, nullptr);
  runAll();
  std::set<std::string> before = liveObjects(tracer);
  runAll();
  std::vector<std::string> left;
  for (const std::string& object : liveObjects(tracer)) {
    if (before.count(object) == 0) left.push_back(object);
  }
  gst_object_unref(tracer);
  EXPECT_TRUE(left.empty()) << left.size() << " objects left, the first: " << left.front();
}

}  // namespace
