// Rendering through the public API: the stream equals korvo-render's raw
// output whatever the call size, and the repeat counts end where
// korvo-render's --loops spans end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "api_support.h"
#include "tool_render.h"

namespace {

using apitest::Song;

/*
** A small song (notes on two channels, a portamento, a volume slide and a
** key off; one pass of about 3.8 s) in calls of 1, 7, 2048 and 100000
** samples: korvo-render's samples, and the position at the end. Whole
** examples against the program's own blocks are ProgramPath's.
*/
TEST(Render, ASongEqualsKorvoRenderAtEveryCallSize) {
  TempFolder scratch;
  std::string path = scratch.path("tune.kob");
  writeFile(path, kobBuild(loopingTune()));
  std::vector<int16_t> expected = renderTool(path, {});
  ASSERT_EQ(expected.size(), static_cast<size_t>(loopingTunePass + 882));
  for (size_t chunk : {size_t{1}, size_t{7}, size_t{2048}, size_t{100000}}) {
    Song song = apitest::openPath(path);
    ASSERT_TRUE(song);
    EXPECT_EQ(korvo_duration(song.get()), static_cast<int64_t>(expected.size()));
    std::vector<int16_t> got = apitest::renderAll(song.get(), chunk);
    EXPECT_TRUE(got == expected) << "in calls of " << chunk << ": " << got.size()
                                 << " samples against " << expected.size();
    EXPECT_EQ(korvo_position(song.get()), static_cast<int64_t>(expected.size()));
  }
}

TEST(Render, RepeatCountsEndWhereKorvoRenderLoopsEnd) {
  TempFolder scratch;
  std::string input = scratch.path("intro.kob");
  writeFile(input, kobBuild(introAndLoop()));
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

}  // namespace
