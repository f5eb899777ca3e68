// The plugin as a player sees it: gst-inspect-1.0 lists what it holds, the
// type finders name KOB modules and VGM logs (plain and gzip-compressed)
// and nothing else, and korvodec's output, on its own or picked by
// decodebin, is korvo-render's byte for byte, with exact time stamps and
// the song's tags.
#include <gst/base/gsttypefindhelper.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <filesystem>

#include "gst_harness.h"

namespace {

using namespace gsttest;

TEST(Plugin, InspectListsTheElementAndTheTypeFinders) {
  ProgramResult r = runGstTool({"gst-inspect-1.0", "korvo"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // The licence is LICENSE's (MIT), as GStreamer names it.
  for (const char* line : {"korvodec: KOB module and VGM log decoder", "kob: kob", "vgm: vgm, vgz",
                           "1 elements", "2 typefinders", "MIT/X11"})
    EXPECT_NE(r.out.find(line), std::string::npos) << line << " missing from:\n" << r.out;

  ProgramResult element = runGstTool({"gst-inspect-1.0", "korvodec"});
  ASSERT_EQ(element.status, 0) << element.err;
  for (const char* text : {"audio/x-kob", "audio/x-vgm", "format: S16LE", "rate: 44100",
                           "channels: [ 1, 2 ]", "repeat", "Range: -1 - 2147483647 Default: 0",
                           "channel-mask", "Range: 0 - 511 Default: 511", "stereo-width",
                           "Range: 0 - 100 Default: 0"})
    EXPECT_NE(element.out.find(text), std::string::npos) << text;
}

// cmake --install puts the plugin into the prefix's GStreamer plugin folder,
// where it loads with nothing of the build tree; copied into a user's own
// plugin folder it loads from there.
TEST(Plugin, InstallPutsThePluginIntoThePrefixsPluginFolder) {
  TempFolder prefix;
  ProgramResult install =
      runProgram({KORVO_CMAKE_COMMAND, "--install", KORVO_BINARY_DIR, "--prefix", prefix.root()});
  ASSERT_EQ(install.status, 0) << install.out << install.err;
  std::string folder = prefix.path(KORVO_GST_PLUGIN_INSTALL_DIR);
  std::string plugin = folder + "/libgstkorvo.so";
  ASSERT_TRUE(std::filesystem::exists(plugin)) << install.out;
  ProgramResult inspect =
      runGstTool({"gst-inspect-1.0", "korvo"},
                 {{"GST_PLUGIN_PATH", folder}, {"GST_REGISTRY", prefix.path("registry.bin")}});
  ASSERT_EQ(inspect.status, 0) << inspect.err;
  EXPECT_NE(inspect.out.find("Filename                 " + plugin), std::string::npos)
      << inspect.out;

  // A user's own plugin folder takes the one file as it is.
  std::string home = prefix.path("home");
  std::string own = home + "/.local/share/gstreamer-1.0/plugins";
  std::filesystem::create_directories(own);
  std::filesystem::copy_file(plugin, own + "/libgstkorvo.so");
  ProgramResult user = runGstTool({"gst-inspect-1.0", "korvo"},
                                  {{"GST_PLUGIN_PATH", ""},
                                   {"HOME", home},
                                   {"XDG_DATA_HOME", home + "/.local/share"},
                                   {"GST_REGISTRY", prefix.path("user-registry.bin")}});
  ASSERT_EQ(user.status, 0) << user.err;
  EXPECT_NE(user.out.find("Filename                 " + own + "/libgstkorvo.so"), std::string::npos)
      << user.out;
}

std::vector<uint8_t> gzipped(const std::vector<uint8_t>& data) {
  z_stream stream{};
  EXPECT_EQ(deflateInit2(&stream, 9, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::vector<uint8_t> out(deflateBound(&stream, data.size()) + 64);
  stream.next_in = const_cast<Bytef*>(data.data());
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// A file's media type by the registered type finders, "" for none.
std::string typeOf(const std::vector<uint8_t>& data, const char* extension = nullptr) {
  GstBuffer* buffer = gst_buffer_new_memdup(data.data(), data.size());
  GstTypeFindProbability probability;
  GstCaps* caps =
      gst_type_find_helper_for_buffer_with_extension(nullptr, buffer, extension, &probability);
  gst_buffer_unref(buffer);
  if (caps == nullptr) return "";
  std::string name = gst_structure_get_name(gst_caps_get_structure(caps, 0));
  gst_caps_unref(caps);
  return name;
}

std::vector<uint8_t> vgmHeader() {
  std::vector<uint8_t> log(0x100, 0);
  std::memcpy(log.data(), "Vgm ", 4);
  log[8] = 0x51;  // version 1.51
  log[9] = 0x01;
  log[0x50] = 0x99;  // YM3812 clock 3579545 Hz
  log[0x51] = 0x9E;
  log[0x52] = 0x36;
  log.back() = 0x66;  // end of data
  return log;
}

TEST(Plugin, TypeFindersNameModulesAndLogsByContent) {
  std::vector<uint8_t> module = kobBuild(loopingTune());
  std::vector<uint8_t> text(600, 'x');
  std::memcpy(text.data(), "some text that is gzip-compressed", 33);
  std::vector<uint8_t> lowerCase = module;
  lowerCase[0] = 'k';
  std::vector<uint8_t> longName = gzipped(vgmHeader());
  // A gzip header with a 300-byte file name before the compressed data.
  longName[3] |= 0x08;
  std::vector<uint8_t> name(300, 'n');
  name.back() = 0;
  longName.insert(longName.begin() + 10, name.begin(), name.end());
  std::vector<uint8_t> cutGzip = gzipped(vgmHeader());
  cutGzip.resize(12);
  struct Case {
    const char* what;
    std::vector<uint8_t> data;
    std::string type;
  } cases[] = {
      {"a module", module, "audio/x-kob"},
      {"a module's magic and header alone", {module.begin(), module.begin() + 18}, "audio/x-kob"},
      {"a module with a lower-case magic", lowerCase, ""},
      {"a log", vgmHeader(), "audio/x-vgm"},
      {"a gzip-compressed log", gzipped(vgmHeader()), "audio/x-vgm"},
      {"a gzip-compressed log with a file name", longName, "audio/x-vgm"},
      {"a gzip-compressed module", gzipped(module), "application/x-gzip"},
      {"gzip-compressed text", gzipped(text), "application/x-gzip"},
      {"a gzip stream cut after its header", cutGzip, ""},
  };
  for (const Case& c : cases) {
    std::string found = typeOf(c.data);
    // Other type finders may name what is not ours; ours must not.
    if (c.type.empty()) {
      EXPECT_NE(found, "audio/x-kob") << c.what;
      EXPECT_NE(found, "audio/x-vgm") << c.what;
    } else {
      EXPECT_EQ(found, c.type) << c.what;
    }
  }
}

class Examples : public ::testing::TestWithParam<std::string> {};

// The whole song through a pipeline into a file, compared with the render.
void expectSameAsRender(const std::string& module, const std::string& decoder) {
  TempFolder folder;
  std::string out = folder.path("out.raw");
  Pipeline p("filesrc location=\"" + module + "\" ! " + decoder + " ! filesink location=\"" + out +
             "\"");
  ASSERT_TRUE(p.setState(GST_STATE_PLAYING) || !p.pendingError().empty()) << p.pendingError();
  std::string error;
  ASSERT_TRUE(p.waitEnd(&error)) << error;
  p.setState(GST_STATE_NULL);
  const Samples& expected = rendered(module);
  Samples got(std::filesystem::file_size(out) / 2);
  FILE* file = std::fopen(out.c_str(), "rb");
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(std::fread(got.data(), 2, got.size(), file), got.size());
  std::fclose(file);
  ASSERT_EQ(got.size(), expected.size()) << decoder;
  EXPECT_TRUE(got == expected) << decoder << ": the samples differ";
}

TEST_P(Examples, KorvodecEqualsTheRender) { expectSameAsRender(GetParam(), "korvodec"); }
TEST_P(Examples, DecodebinPicksKorvodecAndEqualsTheRender) {
  expectSameAsRender(GetParam(), "decodebin");
}

INSTANTIATE_TEST_SUITE_P(Files, Examples, ::testing::ValuesIn(examplePaths()),
                         [](const ::testing::TestParamInfo<std::string>& param) {
                           return std::filesystem::path(param.param).stem().string();
                         });

// Every buffer's time stamp is its first sample's, its duration reaches
// the next one's, offsets count samples, all of it contiguous to the end.
TEST(Korvodec, TimeStampsAndOffsetsFollowTheSamples) {
  TempFolder folder;
  std::string path = folder.path("intro.kob");
  writeFile(path, kobBuild(introAndBody()));
  Pipeline p("filesrc location=\"" + path + "\" ! korvodec ! appsink name=sink sync=false");
  ASSERT_TRUE(p.setState(GST_STATE_PLAYING)) << p.pendingError();
  Pulled pulled;
  pull(p.appsink(), SIZE_MAX / 4, &pulled);
  EXPECT_TRUE(pulled.eos);
  EXPECT_EQ(p.pendingError(), "");
  EXPECT_TRUE(pulled.samples == rendered(path));
  ASSERT_FALSE(pulled.buffers.empty());
  EXPECT_TRUE(pulled.buffers.front().discont);
  guint64 next = 0;
  for (const BufferInfo& b : pulled.buffers) {
    ASSERT_EQ(b.offset, next);
    ASSERT_GT(b.offsetEnd, b.offset);
    EXPECT_EQ(b.pts, sampleTime(static_cast<int64_t>(b.offset)));
    EXPECT_EQ(b.pts + b.duration, sampleTime(static_cast<int64_t>(b.offsetEnd)));
    next = b.offsetEnd;
  }
  EXPECT_EQ(next, pulled.samples.size());
}

/*
** Where upstream can be read at will (filesrc) korvodec pulls the file
** itself; where it only sends (a queue) the element takes what it pushes.
** The samples are the render's either way.
*/
TEST(Korvodec, PullsTheFileWhereUpstreamAllowsAndTakesItPushedElsewhere) {
  TempFolder folder;
  std::string path = folder.path("tune.kob");
  writeFile(path, kobBuild(loopingTune()));
  const struct {
    const char* upstream;
    GstPadMode mode;
  } cases[] = {{"", GST_PAD_MODE_PULL}, {"queue ! ", GST_PAD_MODE_PUSH}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("filesrc ! ") + c.upstream + "korvodec");
    Pipeline p("filesrc location=\"" + path + "\" ! " + c.upstream +
               "korvodec name=dec ! appsink name=sink sync=false");
    ASSERT_TRUE(p.setState(GST_STATE_PLAYING)) << p.pendingError();
    GstPad* sinkpad = gst_element_get_static_pad(p.byName("dec"), "sink");
    EXPECT_EQ(GST_PAD_MODE(sinkpad), c.mode);
    gst_object_unref(sinkpad);
    Pulled pulled;
    pull(p.appsink(), SIZE_MAX / 4, &pulled);
    EXPECT_TRUE(pulled.eos);
    EXPECT_EQ(p.pendingError(), "");
    EXPECT_TRUE(pulled.samples == rendered(path));
  }
}

TEST(Korvodec, TagsCarryTheTitleAndTheFormat) {
  TempFolder folder;
  std::string path = folder.path("tune.kob");
  KobModule tune = loopingTune();
  tune.description = "Tune\x1b[2J with a control character";
  writeFile(path, kobBuild(tune));
  Pipeline p("filesrc location=\"" + path + "\" ! korvodec ! fakesink");
  ASSERT_TRUE(p.setState(GST_STATE_PLAYING)) << p.pendingError();
  std::string error;
  ASSERT_TRUE(p.waitEnd(&error)) << error;
  struct Expected {
    const char* tag;
    const char* value;
  } expected[] = {{GST_TAG_TITLE, "Tune?[2J with a control character"},
                  {GST_TAG_CONTAINER_FORMAT, "KOB module"},
                  {GST_TAG_AUDIO_CODEC, "KOB FM tracker module (YM3812)"}};
  for (const Expected& e : expected) {
    gchar* value = nullptr;
    ASSERT_TRUE(gst_tag_list_get_string(p.tags(), e.tag, &value)) << e.tag;
    EXPECT_STREQ(value, e.value) << e.tag;
    g_free(value);
  }
}

TEST(Korvodec, AModuleWithoutADescriptionHasNoTitle) {
  TempFolder folder;
  std::string path = folder.path("intro.kob");
  writeFile(path, kobBuild(introAndBody()));
  Pipeline p("filesrc location=\"" + path + "\" ! korvodec ! fakesink");
  ASSERT_TRUE(p.setState(GST_STATE_PLAYING)) << p.pendingError();
  std::string error;
  ASSERT_TRUE(p.waitEnd(&error)) << error;
  gchar* value = nullptr;
  EXPECT_FALSE(gst_tag_list_get_string(p.tags(), GST_TAG_TITLE, &value)) << value;
  g_free(value);
  EXPECT_TRUE(gst_tag_list_get_string(p.tags(), GST_TAG_CONTAINER_FORMAT, &value));
  g_free(value);
}

}  // namespace
