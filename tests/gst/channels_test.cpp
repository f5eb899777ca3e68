// korvodec's channel properties: the stereo caps negotiated before the first
// buffer, channel-mask through gst-launch-1.0 equal to korvo-render --mute,
// and both changed while the song plays.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "gst_harness.h"

namespace {

using namespace gsttest;

std::string busyModule(const TempFolder& folder) {
  std::string path = folder.path("busy.kob");
  writeFile(path, kobBuild(nineChannelTune()));
  return path;
}

struct Caps {
  int channels = 0, rate = 0;
  std::string format, layout;
};
Caps capsOf(GstSample* sample) {
  Caps caps;
  const GstStructure* s = gst_caps_get_structure(gst_sample_get_caps(sample), 0);
  gst_structure_get_int(s, "channels", &caps.channels);
  gst_structure_get_int(s, "rate", &caps.rate);
  if (const char* format = gst_structure_get_string(s, "format")) caps.format = format;
  if (const char* layout = gst_structure_get_string(s, "layout")) caps.layout = layout;
  return caps;
}

// A sample's values and the first frame's position in the song.
struct Piece {
  Caps caps;
  guint64 offset = 0;
  Samples values;
};
bool pullPiece(GstAppSink* sink, Piece* piece) {
  GstSample* sample = gst_app_sink_try_pull_sample(sink, 20 * GST_SECOND);
  if (sample == nullptr) return false;
  GstBuffer* buffer = gst_sample_get_buffer(sample);
  piece->caps = capsOf(sample);
  piece->offset = GST_BUFFER_OFFSET(buffer);
  GstMapInfo map;
  gst_buffer_map(buffer, &map, GST_MAP_READ);
  piece->values.resize(map.size / 2);
  std::memcpy(piece->values.data(), map.data, piece->values.size() * 2);
  gst_buffer_unmap(buffer, &map);
  EXPECT_EQ(GST_BUFFER_OFFSET_END(buffer) - piece->offset,
            piece->values.size() / static_cast<size_t>(std::max(piece->caps.channels, 1)))
      << "offsets count frames";
  gst_sample_unref(sample);
  return true;
}

// Whether a piece holds the reference's frames (of `channels` values) at
// its offset.
bool holds(const Piece& piece, const Samples& reference, int channels) {
  size_t at = piece.offset * static_cast<size_t>(channels);
  return at + piece.values.size() <= reference.size() &&
         std::equal(piece.values.begin(), piece.values.end(), reference.begin() + long(at));
}

/*
** The caps before the first buffer: mono at width 0 (as korvodec always
** was), stereo interleaved S16LE at 44100 Hz above it, and every frame the
** one korvo-render --stereo writes. A downstream that takes stereo only
** refuses the mono stream and takes the stereo one.
*/
TEST(KorvodecChannels, StereoCapsAreNegotiatedBeforeTheFirstBuffer) {
  TempFolder folder;
  const std::string path = busyModule(folder);
  for (int width : {0, 60, 100}) {
    SCOPED_TRACE("stereo-width " + std::to_string(width));
    Pipeline p("filesrc location=\"" + path + "\" ! korvodec stereo-width=" +
               std::to_string(width) + " ! appsink name=sink sync=false");
    ASSERT_TRUE(p.setState(GST_STATE_PLAYING)) << p.pendingError();
    const int channels = width > 0 ? 2 : 1;
    const Samples& expected =
        width > 0 ? rendered(path, {"--stereo", std::to_string(width)}) : rendered(path);
    Samples got;
    for (Piece piece; pullPiece(p.appsink(), &piece);) {
      EXPECT_EQ(piece.caps.channels, channels);
      EXPECT_EQ(piece.caps.rate, 44100);
      EXPECT_EQ(piece.caps.format, "S16LE");
      EXPECT_EQ(piece.caps.layout, "interleaved");
      got.insert(got.end(), piece.values.begin(), piece.values.end());
    }
    EXPECT_EQ(p.pendingError(), "");
    EXPECT_TRUE(got == expected) << got.size() << " values against " << expected.size();
  }
  for (int width : {0, 30}) {
    SCOPED_TRACE("stereo only downstream, stereo-width " + std::to_string(width));
    Pipeline p("filesrc location=\"" + path + "\" ! korvodec stereo-width=" +
               std::to_string(width) + " ! audio/x-raw,channels=2 ! fakesink");
    p.setState(GST_STATE_PLAYING);
    std::string error;
    EXPECT_EQ(p.waitEnd(&error), width > 0) << error;
    if (width == 0) {
      EXPECT_NE(error, "timeout");
    }
  }
}

/*
** gst-launch-1.0 sets channel-mask (and stereo-width) from the command
** line: the file it writes is korvo-render's with the same channels muted,
** on a built module and on an example.
*/
TEST(KorvodecChannels, ChannelMaskThroughGstLaunchEqualsKorvoRenderMute) {
  TempFolder folder;
  const std::string out = folder.path("out.raw");
  const struct {
    std::string input;
    std::string properties;
    std::vector<std::string> options;
  } cases[] = {
      {busyModule(folder), "channel-mask=0x1f6", {"--mute", "1,4"}},
      {busyModule(folder), "channel-mask=4 stereo-width=35", {"--solo", "3", "--stereo", "35"}},
      {sourceDir() + "/examples/greensleeves.kob", "channel-mask=0x0ff", {"--mute", "9"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input + " " + c.properties);
    std::vector<std::string> args = {"gst-launch-1.0",      "-q", "filesrc",
                                     "location=" + c.input, "!",  "korvodec"};
    for (size_t from = 0; from < c.properties.size();) {
      size_t blank = c.properties.find(' ', from);
      args.push_back(c.properties.substr(from, blank == std::string::npos ? blank : blank - from));
      from = blank == std::string::npos ? c.properties.size() : blank + 1;
    }
    args.insert(args.end(), {"!", "filesink", "location=" + out});
    ProgramResult r = runGstTool(args);
    ASSERT_EQ(r.status, 0) << r.err;
    Samples got(std::filesystem::file_size(out) / 2);
    FILE* file = std::fopen(out.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(std::fread(got.data(), 2, got.size(), file), got.size());
    std::fclose(file);
    const Samples& expected = rendered(c.input, c.options);
    EXPECT_TRUE(got == expected) << got.size() << " values against " << expected.size();
    EXPECT_FALSE(got == rendered(c.input)) << "the mask is heard";
  }
}

/*
** While the song plays: a new channel mask reaches the buffers from one
** buffer on (each buffer is all one or all the other), and a stereo width
** set on a mono stream brings stereo caps before the first stereo buffer;
** the frames go on from where the mono ones stopped.
*/
TEST(KorvodecChannels, PropertiesChangedWhilePlaying) {
  TempFolder folder;
  const std::string path = busyModule(folder);
  Pipeline p("filesrc location=\"" + path +
             "\" ! korvodec name=dec ! appsink name=sink sync=false max-buffers=2");
  ASSERT_TRUE(p.setState(GST_STATE_PLAYING)) << p.pendingError();
  const Samples& plain = rendered(path);
  const Samples& muted = rendered(path, {"--mute", "2,3"});
  const Samples& stereo = rendered(path, {"--mute", "2,3", "--stereo", "50"});
  Piece piece;
  ASSERT_TRUE(pullPiece(p.appsink(), &piece));
  EXPECT_TRUE(holds(piece, plain, 1));
  g_object_set(p.byName("dec"), "channel-mask", 0x1F9u, NULL);
  bool maskHeard = false;
  for (int k = 0; k < 8 && pullPiece(p.appsink(), &piece); ++k) {
    bool isMuted = holds(piece, muted, 1);
    EXPECT_TRUE(isMuted || (!maskHeard && holds(piece, plain, 1))) << "buffer at " << piece.offset;
    maskHeard = maskHeard || isMuted;
  }
  EXPECT_TRUE(maskHeard);
  const guint64 monoEnd = piece.offset + piece.values.size();
  g_object_set(p.byName("dec"), "stereo-width", 50, NULL);
  bool stereoHeard = false;
  guint64 next = monoEnd;
  for (int k = 0; k < 8 && pullPiece(p.appsink(), &piece); ++k) {
    EXPECT_EQ(piece.offset, next);
    const int channels = piece.caps.channels;
    EXPECT_TRUE(channels == 2 || !stereoHeard);
    EXPECT_TRUE(holds(piece, channels == 2 ? stereo : muted, channels)) << "at " << piece.offset;
    stereoHeard = stereoHeard || channels == 2;
    next = piece.offset + piece.values.size() / static_cast<size_t>(channels);
  }
  EXPECT_TRUE(stereoHeard);
  EXPECT_EQ(p.pendingError(), "");
}

}  // namespace
