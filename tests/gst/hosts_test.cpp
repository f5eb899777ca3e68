// The element inside a media player's pipelines: every case of the shared
// malformed tables (modules and logs) through decodebin and through playbin,
// one after another in one host process. A refused file ends its pipeline
// with an error (the library's reason, wherever the type finder hands the
// file to korvodec); a playable one plays; and after each of them a good
// module plays its exact samples, so that no bad file leaves the host or
// the plugin in a state that harms the next one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gst_harness.h"
#include "malformed_logs.h"
#include "malformed_modules.h"

namespace {

using namespace gsttest;

// One hostile file: its bytes, and the reason a refusal must give (empty
// when it plays, or when the type finder cannot tell it is ours).
struct Hostile {
  std::string name;
  std::vector<uint8_t> bytes;
  bool refused;
  std::string reason;
};

std::vector<Hostile> hostileFiles() {
  std::vector<Hostile> files;
  for (const malformed::Case& c : malformed::cases()) {
    bool refused = !c.refusedFor.empty();
    // Without the magic it is no module: decodebin finds no type for it.
    bool ours = c.refusedFor.find("KOB") == std::string::npos;
    files.push_back({c.name, c.file, refused, ours ? c.refusedFor : ""});
  }
  for (const malformed::LogCase& c : malformed::logCases()) {
    std::vector<uint8_t> bytes = c.bytes();
    // A damaged gzip stream may not inflate far enough to show the magic.
    bool ours = bytes.size() >= 4 && std::string(bytes.begin(), bytes.begin() + 4) == "Vgm ";
    bool gzip = bytes.size() >= 2 && bytes[0] == 0x1F && bytes[1] == 0x8B;
    bool reasonShown = ours || (gzip && std::string(c.name) != "gzip damaged");
    files.push_back({c.name, std::move(bytes), true, reasonShown ? c.message : ""});
  }
  return files;
}

enum class Host { decodebin, playbin };

// The pipeline a host makes for a file, its samples in an appsink "sink".
std::string pipelineFor(Host host, const std::string& path) {
  if (host == Host::decodebin)
    return "filesrc location=\"" + path + "\" ! decodebin ! appsink name=sink sync=false";
  // Audio only: playbin's soft volume (on by default) leaves a volume
  // element and two pads behind at every teardown, a plain WAV file's too,
  // which would hide the plugin's own leaks.
  gchar* uri = gst_filename_to_uri(path.c_str(), nullptr);
  std::string description = std::string("playbin flags=audio uri=\"") + uri +
                            "\" audio-sink=\"appsink name=sink sync=false\"";
  g_free(uri);
  return description;
}

// The host's appsink: decodebin's pipeline holds it from the start; playbin
// holds the audio sink it was given as a property, and places it in its
// tree only once the stream's pads are linked.
GstAppSink* sinkOf(Host host, const Pipeline& p) {
  if (host == Host::decodebin) return p.appsink();
  GstElement* sink = nullptr;
  g_object_get(p.get(), "audio-sink", &sink, nullptr);
  if (sink == nullptr) return nullptr;
  GstElement* found = GST_IS_APP_SINK(sink) ? sink : gst_bin_get_by_name(GST_BIN(sink), "sink");
  if (found != sink) gst_object_unref(sink);
  gst_object_unref(found);  // playbin keeps it
  return GST_APP_SINK(found);
}

void expectRefused(Host host, const std::string& path, const Hostile& file) {
  Pipeline p(pipelineFor(host, path));
  gst_element_set_state(p.get(), GST_STATE_PLAYING);
  std::string error;
  EXPECT_FALSE(p.waitEnd(&error, 20));
  EXPECT_NE(error, "timeout");
  EXPECT_FALSE(error.empty());
  if (!file.reason.empty()) {
    EXPECT_NE(error.find(file.reason), std::string::npos) << error;
  }
}

// The first 8820 samples of `path` with no error on the bus; compared with
// korvo-render's when `exact` is set (playbin may convert on the way).
void expectPlays(Host host, const std::string& path, bool exact) {
  Pipeline p(pipelineFor(host, path));
  gst_element_set_state(p.get(), GST_STATE_PLAYING);
  Pulled pulled;
  GstAppSink* sink = sinkOf(host, p);
  ASSERT_NE(sink, nullptr);
  pull(sink, 8820, &pulled);
  EXPECT_EQ(p.pendingError(), "");
  ASSERT_GE(pulled.samples.size(), 8820u);
  if (exact) {
    const Samples& expected = rendered(path, {"--samples", "8820"});
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), pulled.samples.begin()));
  }
}

void everyFileThenAGoodOne(Host host) {
  TempFolder folder;
  std::string good = folder.path("good.kob");
  writeFile(good, malformed::base());
  for (const Hostile& file : hostileFiles()) {
    SCOPED_TRACE(file.name);
    std::string path = folder.path("hostile.bin");
    writeFile(path, file.bytes);
    if (file.refused)
      expectRefused(host, path, file);
    else
      expectPlays(host, path, false);
    expectPlays(host, good, true);
  }
}

TEST(Hosts, DecodebinRefusesOrPlaysEachFileAndPlaysAGoodOneAfter) {
  everyFileThenAGoodOne(Host::decodebin);
}

TEST(Hosts, PlaybinRefusesOrPlaysEachFileAndPlaysAGoodOneAfter) {
  everyFileThenAGoodOne(Host::playbin);
}

}  // namespace
