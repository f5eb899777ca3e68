// Rendering through the public API: the stream equals korvo-render's raw
// output for every example whatever the buffer size, the repeat counts end
// where korvo-render's --loops spans end, and every seek lands on the
// samples of continuous playback.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "api_support.h"
#include "korvo_song.h"
#include "tool_render.h"

namespace {

using apitest::Song;

TEST(Render, EveryExampleEqualsKorvoRenderAtEveryBufferSize) {
  for (const std::string& name : apitest::exampleNames()) {
    std::string path = apitest::examplePath(name);
    std::vector<int16_t> expected = renderTool(path, {});
    ASSERT_GT(expected.size(), 44100u * 60) << name;
    for (size_t chunk : {size_t{1}, size_t{7}, size_t{2048}, size_t{100000}}) {
      Song song = apitest::openPath(path);
      ASSERT_TRUE(song);
      EXPECT_EQ(korvo_duration(song.get()), static_cast<int64_t>(expected.size())) << name;
      std::vector<int16_t> got = apitest::renderAll(song.get(), chunk);
      EXPECT_TRUE(got == expected) << name << " in calls of " << chunk << ": " << got.size()
                                   << " samples against " << expected.size();
      EXPECT_EQ(korvo_position(song.get()), static_cast<int64_t>(expected.size()));
    }
  }
}

TEST(Render, RepeatCountsEndWhereKorvoRenderLoopsEnd) {
  TempFolder scratch;
  std::string input = scratch.path("intro.kob");
  writeFile(input, apitest::introSong());
  Song song = apitest::openPath(input);
  ASSERT_TRUE(song);
  korvo_info info;
  ASSERT_EQ(korvo_get_info(song.get(), &info), KORVO_OK);
  int64_t loopStart = korvo_loop_start(song.get());
  ASSERT_GT(loopStart, info.samples_per_tick) << "the fixture has no intro";
  EXPECT_EQ(info.loop_order, 1);
  EXPECT_EQ(info.loop_line, 0);
  int64_t once = info.song_samples;
  int64_t body = once - loopStart;
  for (int repeat : {0, 1, 3}) {
    SCOPED_TRACE(repeat);
    ASSERT_EQ(korvo_set_repeat(song.get(), repeat), KORVO_OK);
    EXPECT_EQ(korvo_get_repeat(song.get()), repeat);
    EXPECT_EQ(korvo_duration(song.get()), once + repeat * body);
    ASSERT_EQ(korvo_seek(song.get(), 0), KORVO_OK);
    std::vector<int16_t> expected = renderTool(input, {"--loops", std::to_string(repeat + 1)});
    EXPECT_TRUE(apitest::renderAll(song.get(), 3000) == expected);
  }
  // Forever: no duration, and rendering goes on past every finite end.
  ASSERT_EQ(korvo_set_repeat(song.get(), -1), KORVO_OK);
  EXPECT_EQ(korvo_duration(song.get()), -1);
  ASSERT_EQ(korvo_seek(song.get(), once + 3 * body), KORVO_OK);
  std::vector<int16_t> buffer(static_cast<size_t>(2 * body));
  EXPECT_EQ(korvo_render(song.get(), buffer.data(), buffer.size()), buffer.size());
  // A smaller count leaves a song past its new end with nothing to render.
  ASSERT_EQ(korvo_set_repeat(song.get(), 1), KORVO_OK);
  EXPECT_EQ(korvo_render(song.get(), buffer.data(), buffer.size()), 0u);
  EXPECT_EQ(korvo_position(song.get()), once + 5 * body);
}

TEST(Render, SongThatNeverComesBackIsCutAtTheSearchLimit) {
  // 128 orders of one empty pattern at speed 63 and 18 ticks a second come
  // back to a line only after 128 x 64 x 63 ticks, past one hour.
  KobModule module;
  module.flags = 0x3F;
  module.orders.assign(128, 0);
  module.patterns.resize(1);
  Song song = apitest::openBytes(kobBuild(module));
  ASSERT_TRUE(song);
  const int64_t hour = int64_t{3600} * KORVO_SAMPLE_RATE;
  EXPECT_EQ(korvo_loop_start(song.get()), -1);
  for (int repeat : {0, 3, -1}) {
    ASSERT_EQ(korvo_set_repeat(song.get(), repeat), KORVO_OK);
    EXPECT_EQ(korvo_duration(song.get()), hour) << repeat;
  }
  korvo_info info;
  ASSERT_EQ(korvo_get_info(song.get(), &info), KORVO_OK);
  EXPECT_EQ(info.song_samples, hour);
  EXPECT_EQ(info.loop_order, -1);
  EXPECT_EQ(info.loop_line, -1);
}

/*
** Seeks against one continuous render of the whole song: to 0, to a tick
** boundary, into the middle of a tick, onto and beside a checkpoint, far
** ahead, backwards, and past the end (taken as the end). Each is followed by
** a render that must equal the continuous one from there. The song plays
** with the library's checkpoints, and again with checkpoints 1024 samples
** apart, at most four, so that the list thins many times on the way.
*/
class Seek : public ::testing::TestWithParam<std::pair<int64_t, size_t>> {};

TEST_P(Seek, EveryTargetEqualsContinuousPlayback) {
  std::vector<int16_t> whole;
  {
    Song reference = apitest::openPath(apitest::examplePath("mountain_king.kob"));
    ASSERT_TRUE(reference);
    whole = apitest::renderAll(reference.get(), 65536);
  }
  const int64_t end = static_cast<int64_t>(whole.size());
  const int64_t checkpoint = int64_t{1} << 17;
  struct Target {
    const char* what;
    int64_t position;
  } targets[] = {
      {"tick boundary", 882 * 40},
      {"middle of a tick", 882 * 40 + 441},
      {"start", 0},
      {"checkpoint", checkpoint},
      {"before a checkpoint", 3 * checkpoint - 1},
      {"far ahead", end - 44100 * 7 - 5},
      {"backwards", 44100 * 5 + 3},
      {"after a checkpoint", 2 * checkpoint + 1},
      {"last sample", end - 1},
      {"end", end},
      {"past the end", end + 1000},
      {"start again", 0},
  };
  Song song = apitest::openPath(apitest::examplePath("mountain_king.kob"));
  ASSERT_TRUE(song);
  if (GetParam().first != 0) {
    ASSERT_TRUE(korvo_internal::setCheckpointSpacing(*song, GetParam().first, GetParam().second));
  }
  std::vector<int16_t> buffer(20000);
  for (const Target& t : targets) {
    ASSERT_EQ(korvo_seek(song.get(), t.position), KORVO_OK) << t.what;
    int64_t at = std::min(t.position, end);
    EXPECT_EQ(korvo_position(song.get()), at) << t.what;
    size_t got = korvo_render(song.get(), buffer.data(), buffer.size());
    size_t expected = static_cast<size_t>(std::min<int64_t>(end - at, 20000));
    ASSERT_EQ(got, expected) << t.what;
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(got),
                           whole.begin() + at))
        << t.what;
  }
}

INSTANTIATE_TEST_SUITE_P(Checkpoints, Seek,
                         ::testing::Values(std::pair<int64_t, size_t>{0, 0},
                                           std::pair<int64_t, size_t>{1024, 4}),
                         [](const ::testing::TestParamInfo<std::pair<int64_t, size_t>>& param) {
                           return param.param.first == 0 ? std::string("Library")
                                                         : std::string("CloseAndFew");
                         });

}  // namespace
