// VGM logs through the public API: register logs built in code play
// exactly korvo-render's samples for each repeat count, plain and gzipped,
// the header and GD3 facts come out of korvo_get_info, seeks and repeat
// changes land on continuous playback, malformed logs are errors, and a
// module's VGM written by korvo-render plays the module's own samples.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "api_support.h"
#include "tool_render.h"
#include "vgm_programs.h"

namespace {

using apitest::Song;

// The samples a fresh song of `bytes` renders to its end with `repeat`.
std::vector<int16_t> renderWhole(const std::vector<uint8_t>& bytes, int repeat) {
  Song song = apitest::openBytes(bytes);
  if (!song) return {};
  EXPECT_EQ(korvo_set_repeat(song.get(), repeat), KORVO_OK);
  return apitest::renderAll(song.get(), 65536);
}

TEST(VgmSong, RegisterLogsPlayAsKorvoRenderPlaysThem) {
  // A header whose total runs past the commands' waits: each pass follows
  // the commands, and the chip plays on alone up to the header's end.
  TestVgm longer = loopProgram();
  longer.totalSamples = longer.waitSum() + 3000;
  struct Case {
    const char* name;
    TestVgm log;
  } cases[] = {{"rhythm", rhythmProgram()},
               {"waveforms", waveformProgram()},
               {"depths", depthProgram()},
               {"note select", noteSelectProgram()},
               {"wait forms", waitFormsProgram()},
               {"other chips", otherChipsProgram()},
               {"loop", loopProgram()},
               {"header past the waits", longer}};
  TempFolder scratch;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> plain = c.log.bytes();
    std::string path = scratch.path("log.vgz");
    writeFile(path, gzipBytes(plain));
    for (int repeat : {0, 2}) {
      Song song = apitest::openPath(path);
      ASSERT_TRUE(song);
      ASSERT_EQ(korvo_set_repeat(song.get(), repeat), KORVO_OK);
      std::vector<int16_t> expected = renderTool(path, {"--loops", std::to_string(repeat + 1)});
      EXPECT_EQ(korvo_duration(song.get()), static_cast<int64_t>(expected.size()));
      EXPECT_TRUE(apitest::renderAll(song.get(), 1000) == expected) << "repeat " << repeat;
      // The plain bytes from memory give the same.
      EXPECT_TRUE(renderWhole(plain, repeat) == expected) << "repeat " << repeat;
    }
  }
}

TEST(VgmSong, HeaderAndTagFactsComeOutOfTheInfo) {
  TestVgm v = loopProgram();
  v.clockField = 3579545;
  v.withTags = true;
  // Title, game and system in English and original, author, date, ripper,
  // notes: the original stands in where the English is empty.
  v.tags = {
      u"Loop", u"\u30EB\u30FC\u30D7", u"",       u"\u30B2\u30FC\u30E0", u"System", u"", u"Someone",
      u"",     u"2026-12-22",         u"ripper", u"two\nlines"};
  Song song = apitest::openBytes(v.bytes());
  ASSERT_TRUE(song);
  korvo_info info;
  ASSERT_EQ(korvo_get_info(song.get(), &info), KORVO_OK);
  EXPECT_EQ(info.format, KORVO_FORMAT_VGM);
  EXPECT_STREQ(info.title, "Loop");
  EXPECT_STREQ(info.game, "\xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0");
  EXPECT_STREQ(info.system, "System");
  EXPECT_STREQ(info.author, "Someone");
  EXPECT_STREQ(info.date, "2026-12-22");
  EXPECT_STREQ(info.notes, "two?lines");
  EXPECT_EQ(info.chip_clock, 3579545);
  EXPECT_EQ(info.song_samples, v.waitSum());
  EXPECT_EQ(info.tick_rate, 0);
  EXPECT_EQ(info.instrument_count, 0);
  EXPECT_EQ(info.loop_order, -1);
  EXPECT_EQ(info.loop_line, -1);

  int64_t loop = v.waitSum(v.loopStep);
  EXPECT_EQ(korvo_loop_start(song.get()), v.waitSum() - loop);
  for (int repeat : {0, 3}) {
    ASSERT_EQ(korvo_set_repeat(song.get(), repeat), KORVO_OK);
    EXPECT_EQ(korvo_duration(song.get()), v.waitSum() + repeat * loop);
  }
  ASSERT_EQ(korvo_set_repeat(song.get(), -1), KORVO_OK);
  EXPECT_EQ(korvo_duration(song.get()), -1);

  // A log without a loop plays once whatever the count.
  Song plain = apitest::openBytes(rhythmProgram().bytes());
  ASSERT_TRUE(plain);
  EXPECT_EQ(korvo_loop_start(plain.get()), -1);
  ASSERT_EQ(korvo_set_repeat(plain.get(), -1), KORVO_OK);
  EXPECT_EQ(korvo_duration(plain.get()), rhythmProgram().waitSum());
}

/*
** A loop of 6468 samples played 40 more times crosses two checkpoints.
** Seeks go everywhere against one continuous render; then repeat counts
** change under a song standing anywhere, also after the player has stopped
** (the header's total runs past the commands), and every render from there
** is the one a fresh song with that count gives.
*/
TEST(VgmSong, SeeksAndRepeatChangesLandOnContinuousPlayback) {
  TestVgm v = loopProgram();
  v.totalSamples = v.waitSum() + 5000;
  std::vector<uint8_t> bytes = v.bytes();
  std::vector<int16_t> forty = renderWhole(bytes, 40);
  ASSERT_GT(forty.size(), size_t{2} << 17);
  const int64_t end = static_cast<int64_t>(forty.size());
  Song song = apitest::openBytes(bytes);
  ASSERT_TRUE(song);
  ASSERT_EQ(korvo_set_repeat(song.get(), 40), KORVO_OK);
  std::vector<int16_t> buffer(9000);
  for (int64_t target : {int64_t{3000}, int64_t{200000}, int64_t{131072}, int64_t{0},
                         int64_t{131071}, end - 10, end, end + 99, int64_t{262145}}) {
    SCOPED_TRACE(target);
    ASSERT_EQ(korvo_seek(song.get(), target), KORVO_OK);
    int64_t at = std::min(target, end);
    EXPECT_EQ(korvo_position(song.get()), at);
    size_t got = korvo_render(song.get(), buffer.data(), buffer.size());
    ASSERT_EQ(got, static_cast<size_t>(std::min<int64_t>(end - at, 9000)));
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(got),
                           forty.begin() + at));
  }

  struct Change {
    int repeat;
    int64_t from;  // a seek before the count changes; -1: the end of the last
  } changes[] = {{-1, 250000}, {5, 20000}, {0, 0}, {2, -1}, {40, -1}, {1, 9000}};
  for (const Change& c : changes) {
    SCOPED_TRACE(c.repeat);
    // Forever is compared with 40 passes as far as those go (up to where
    // they stop and the chip runs on alone).
    std::vector<int16_t> expected = c.repeat < 0
                                        ? std::vector<int16_t>(forty.begin(), forty.end() - 5000)
                                    : c.repeat == 40 ? forty
                                                     : renderWhole(bytes, c.repeat);
    if (c.from >= 0) {
      ASSERT_EQ(korvo_seek(song.get(), c.from), KORVO_OK);
    }
    int64_t at = korvo_position(song.get());
    ASSERT_EQ(korvo_set_repeat(song.get(), c.repeat), KORVO_OK);
    if (c.repeat >= 0) {
      EXPECT_EQ(korvo_duration(song.get()), static_cast<int64_t>(expected.size()));
    }
    ASSERT_LE(at, static_cast<int64_t>(expected.size()));
    std::vector<int16_t> rest(expected.size() - static_cast<size_t>(at));
    ASSERT_EQ(korvo_render(song.get(), rest.data(), rest.size()), rest.size());
    EXPECT_TRUE(std::equal(rest.begin(), rest.end(), expected.begin() + at)) << "from " << at;
  }
}

// Played forever past the checkpoints' limit (512 of them, every 2^17
// samples: 25 minutes), the list thins to every other one; seeks back then
// still land on the samples of an uninterrupted render.
TEST(VgmSong, SeeksStayExactOnceTheCheckpointsThin) {
  std::vector<uint8_t> bytes = loopProgram().bytes();
  const int64_t far = (int64_t{512} << 17) + 300000;
  const int64_t span = 5000;
  const int64_t targets[] = {far - span,         0,
                             int64_t{1} << 17,   (int64_t{3} << 17) + 77,
                             int64_t{511} << 17, (int64_t{512} << 17) + 1,
                             far - 200000};
  // The uninterrupted render, keeping the samples at each target.
  std::vector<std::vector<int16_t>> expected(std::size(targets));
  {
    Song song = apitest::openBytes(bytes);
    ASSERT_TRUE(song);
    ASSERT_EQ(korvo_set_repeat(song.get(), -1), KORVO_OK);
    std::vector<int16_t> chunk(1 << 16);
    for (int64_t at = 0; at < far; at += static_cast<int64_t>(chunk.size())) {
      ASSERT_EQ(korvo_render(song.get(), chunk.data(), chunk.size()), chunk.size());
      for (size_t t = 0; t < std::size(targets); ++t) {
        for (int64_t i = std::max(targets[t], at);
             i < std::min(targets[t] + span, at + static_cast<int64_t>(chunk.size())); ++i)
          expected[t].push_back(chunk[static_cast<size_t>(i - at)]);
      }
    }
  }
  Song song = apitest::openBytes(bytes);
  ASSERT_TRUE(song);
  ASSERT_EQ(korvo_set_repeat(song.get(), -1), KORVO_OK);
  std::vector<int16_t> buffer(static_cast<size_t>(span));
  for (size_t t = 0; t < std::size(targets); ++t) {
    SCOPED_TRACE(targets[t]);
    ASSERT_EQ(expected[t].size(), buffer.size());
    ASSERT_EQ(korvo_seek(song.get(), targets[t]), KORVO_OK);  // the first renders all the way
    ASSERT_EQ(korvo_render(song.get(), buffer.data(), buffer.size()), buffer.size());
    EXPECT_EQ(buffer, expected[t]);
  }
}

std::vector<uint8_t> patched(std::vector<uint8_t> bytes, size_t at, uint32_t value) {
  TestVgm::put(bytes, at, value);
  return bytes;
}

TEST(VgmSong, MalformedLogsAreErrorsWithTheirReason) {
  std::vector<uint8_t> good = loopProgram().bytes();
  std::vector<uint8_t> cutHeader(good.begin(), good.begin() + 0x30);
  std::vector<uint8_t> cutWait = waitFormsProgram().bytes();
  cutWait.resize(cutWait.size() - 2);  // the 0x66 and the last wait's high byte
  TestVgm::put(cutWait, 0x04, static_cast<uint32_t>(cutWait.size() - 4));
  std::vector<uint8_t> gz = gzipBytes(good);
  std::vector<uint8_t> cutGzip(gz.begin(), gz.begin() + static_cast<std::ptrdiff_t>(gz.size() / 2));
  const char text[] = "neither a module nor a log";
  std::vector<uint8_t> gzText = gzipBytes(std::vector<uint8_t>(text, text + sizeof text));
  std::vector<uint8_t> huge(size_t{17} << 20, 0);
  std::memcpy(huge.data(), "Vgm ", 4);
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    int status;
    const char* reason;
  } cases[] = {
      {"header cut short", cutHeader, KORVO_ERROR_INVALID, "header is cut short"},
      {"end offset past the file", patched(good, 0x04, 0x10000), KORVO_ERROR_INVALID,
       "end-of-file offset"},
      {"data offset into the header", patched(good, 0x34, 0x04), KORVO_ERROR_INVALID,
       "data offset"},
      {"loop offset past the data", patched(good, 0x1C, 0x10000), KORVO_ERROR_INVALID,
       "loop offset"},
      {"GD3 offset past the file", patched(good, 0x14, 0x10000), KORVO_ERROR_INVALID, "GD3"},
      {"wait past the end", cutWait, KORVO_ERROR_INVALID, "runs past the end"},
      {"gzip cut short", cutGzip, KORVO_ERROR_INVALID, "cut short"},
      {"gzip of something else", gzText, KORVO_ERROR_FORMAT, "magic"},
      {"over 16 MiB", huge, KORVO_ERROR_TOO_LARGE, "16 MiB"},
      {"over 16 MiB once decompressed", gzipBytes(huge), KORVO_ERROR_TOO_LARGE, "16 MiB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    korvo_song* song = reinterpret_cast<korvo_song*>(&song);
    char error[256] = "";
    EXPECT_EQ(korvo_open_memory(c.bytes.data(), c.bytes.size(), &song, error, sizeof error),
              c.status);
    EXPECT_EQ(song, nullptr);
    EXPECT_NE(std::string(error).find(c.reason), std::string::npos) << error;
  }

  // From a file the line names it.
  TempFolder scratch;
  std::string path = scratch.path("cut.vgz");
  writeFile(path, cutGzip);
  korvo_song* song = nullptr;
  char error[256] = "";
  EXPECT_EQ(korvo_open_file(path.c_str(), &song, error, sizeof error), KORVO_ERROR_INVALID);
  EXPECT_NE(std::string(error).find("\"" + path + "\" is not a playable VGM log: "),
            std::string::npos)
      << error;
}

// module -> korvo-render .vgm -> the library: the module's own samples, its
// length, loop start and repeats, and its description as the title.
TEST(VgmSong, ModuleWrittenAsVgmPlaysTheModulesSamples) {
  TempFolder scratch;
  for (const std::string& name : support::exampleNames()) {
    SCOPED_TRACE(name);
    std::string module = support::examplePath(name);
    std::string log = scratch.path("song.vgm");
    ToolResult result = runTool(KORVO_RENDER_PATH, {module, log});
    ASSERT_EQ(result.status, 0) << result.err;
    Song kob = apitest::openPath(module), vgm = apitest::openPath(log);
    ASSERT_TRUE(kob && vgm);
    korvo_info kobInfo, vgmInfo;
    ASSERT_EQ(korvo_get_info(kob.get(), &kobInfo), KORVO_OK);
    ASSERT_EQ(korvo_get_info(vgm.get(), &vgmInfo), KORVO_OK);
    EXPECT_STREQ(vgmInfo.title, kobInfo.title);
    EXPECT_EQ(korvo_loop_start(vgm.get()), korvo_loop_start(kob.get()));
    EXPECT_EQ(korvo_duration(vgm.get()), korvo_duration(kob.get()));
    std::vector<int16_t> expected = apitest::renderAll(kob.get(), 65536);
    EXPECT_TRUE(apitest::renderAll(vgm.get(), 4096) == expected);
    // Written with --loops 2, the log holds the second pass itself.
    ASSERT_EQ(runTool(KORVO_RENDER_PATH, {"--loops", "2", module, log}).status, 0);
    Song vgmTwice = apitest::openPath(log);
    ASSERT_TRUE(vgmTwice);
    ASSERT_EQ(korvo_set_repeat(kob.get(), 1), KORVO_OK);
    ASSERT_EQ(korvo_seek(kob.get(), 0), KORVO_OK);
    std::vector<int16_t> twice = apitest::renderAll(kob.get(), 65536);
    EXPECT_TRUE(apitest::renderAll(vgmTwice.get(), 65536) == twice);
  }
}

}  // namespace
