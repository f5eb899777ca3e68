// The channel calls through the public API: every bad argument refused
// with nothing changed, the settings kept across seeks and changed between
// any two render calls, and the three outputs agreeing with one another.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "api_support.h"
#include "fixture_modules.h"

namespace {

using apitest::Song;

// Checks the channel settings by comparing snapshots taken with settingsOf, and the rendered
// output by rebuilding it from stems. The first test makes refused calls between two snapshots.
// The second renders the whole song's stems once, with every channel heard, and uses them as the
// reference for mono and stereo renders under several masks. clip brings a rebuilt sum into the
// 16-bit range, so 40000 becomes 32767.
int16_t clip(int64_t sum) { return static_cast<int16_t>(std::clamp<int64_t>(sum, -32768, 32767)); }

// Holds everything the setters here can change, so one comparison shows whether any of it moved.
struct Settings {
  int mask, width;
  int pans[KORVO_CHANNELS];
};
// Needs an open song: the mask and width getters return their error code in place of the value,
// and it would be stored as a setting.
Settings settingsOf(const korvo_song* song) {
  Settings s{korvo_get_channel_mask(song), korvo_get_stereo_width(song), {}};
  for (int c = 0; c < KORVO_CHANNELS; ++c) EXPECT_EQ(korvo_get_pan(song, c, &s.pans[c]), KORVO_OK);
  return s;
}
// The literal 9 must agree with KORVO_CHANNELS for every pan to be compared.
bool operator==(const Settings& a, const Settings& b) {
  return a.mask == b.mask && a.width == b.width && std::equal(a.pans, a.pans + 9, b.pans);
}

TEST(Channels, BadArgumentsAreRefusedAndChangeNothing) {
  Song song = apitest::openBytes(kobBuild(nineChannelTune()));
  ASSERT_TRUE(song);
  korvo_song* s = song.get();
  const Settings before = settingsOf(s);
  EXPECT_EQ(before.mask, static_cast<int>(KORVO_ALL_CHANNELS));
  EXPECT_EQ(before.width, KORVO_WIDTH_FULL);
  // 12345 is outside the pan range of -100 to 100, so a refused read that wrote a pan would show.
  int pan = 12345;
  // Both buffers have room for the four frames asked for below: 4 * 2 samples and 4 * 9 stems.
  int16_t frames[8] = {};
  int32_t stems[36] = {};
  const struct {
    const char* what;
    std::function<int()> call;
  } refusals[] = {
      {"mask of a null song", [] { return korvo_set_channel_mask(nullptr, 1); }},
      {"mask with bit 9", [&] { return korvo_set_channel_mask(s, 0x200); }},
      {"mask with the top bit", [&] { return korvo_set_channel_mask(s, 0x80000001u); }},
      {"mask read of a null song", [] { return korvo_get_channel_mask(nullptr); }},
      {"pan of a null song", [] { return korvo_set_pan(nullptr, 0, 0); }},
      {"pan of channel -1", [&] { return korvo_set_pan(s, -1, 0); }},
      {"pan of channel 9", [&] { return korvo_set_pan(s, 9, 0); }},
      {"pan -101", [&] { return korvo_set_pan(s, 0, -101); }},
      {"pan 101", [&] { return korvo_set_pan(s, 8, 101); }},
      {"pan read of a null song", [&] { return korvo_get_pan(nullptr, 0, &pan); }},
      {"pan read of channel 9", [&] { return korvo_get_pan(s, 9, &pan); }},
      {"pan read into null", [&] { return korvo_get_pan(s, 0, nullptr); }},
      {"width of a null song", [] { return korvo_set_stereo_width(nullptr, 50); }},
      {"width -1", [&] { return korvo_set_stereo_width(s, -1); }},
      {"width 101", [&] { return korvo_set_stereo_width(s, 101); }},
      {"width read of a null song", [] { return korvo_get_stereo_width(nullptr); }},
  };
  // The calls run here, after the first snapshot, and nothing is reset between them, so the single
  // comparison below covers the whole table.
  for (const auto& r : refusals) EXPECT_EQ(r.call(), KORVO_ERROR_ARGUMENT) << r.what;
  EXPECT_EQ(pan, 12345) << "a refused read writes nothing";
  EXPECT_TRUE(settingsOf(s) == before);

  // Render calls return a count and not a status, so a refusal shows as 0 with the position
  // unmoved.
  EXPECT_EQ(korvo_render_stereo(nullptr, frames, 4), 0u);
  EXPECT_EQ(korvo_render_stereo(s, nullptr, 4), 0u);
  EXPECT_EQ(korvo_render_stems(nullptr, stems, 4), 0u);
  EXPECT_EQ(korvo_render_stems(s, nullptr, 4), 0u);
  EXPECT_EQ(korvo_position(s), 0) << "a refused render moves nothing";

  // The ends of every range are taken.
  EXPECT_EQ(korvo_set_channel_mask(s, 0), KORVO_OK);
  EXPECT_EQ(korvo_set_pan(s, 0, KORVO_PAN_LEFT), KORVO_OK);
  EXPECT_EQ(korvo_set_pan(s, 8, KORVO_PAN_RIGHT), KORVO_OK);
  EXPECT_EQ(korvo_set_stereo_width(s, 0), KORVO_OK);
  const Settings ends = settingsOf(s);
  EXPECT_EQ(ends.mask, 0);
  EXPECT_EQ(ends.pans[0], -100);
  EXPECT_EQ(ends.pans[8], 100);
  EXPECT_EQ(ends.width, 0);
}

/*
** Settings changed between render calls and through seeks: every call's
** mono output is the heard channels' stems summed and clipped, a stereo
** render at width 0 gives it on both sides, and the settings read back as
** they were set after each seek.
*/
TEST(Channels, SettingsHoldAcrossSeeksAndTheOutputsAgree) {
  Song song = apitest::openBytes(kobBuild(nineChannelTune()));
  ASSERT_TRUE(song);
  korvo_song* s = song.get();
  const int64_t length = korvo_duration(s);
  // Nine values a frame, with channel c of frame n at 9 * n + c.
  std::vector<int32_t> stems(9 * static_cast<size_t>(length));
  // This has to come before any mask is set, since the loop below picks the heard channels out of
  // these stems itself.
  ASSERT_EQ(korvo_render_stems(s, stems.data(), static_cast<size_t>(length)),
            static_cast<size_t>(length));
  EXPECT_EQ(korvo_render_stems(s, stems.data(), 10), 0u) << "stems past the end";

  // The positions jump forward and back, and mask 0 covers silence. The song must last at least
  // 150000 + 9000 samples for the furthest step to fill its buffers.
  const struct {
    int64_t at;
    unsigned mask;
  } steps[] = {{0, 0x001}, {44100, 0x1F0}, {150000, 0}, {7, KORVO_ALL_CHANNELS}, {100000, 0x0AA}};
  for (const auto& step : steps) {
    SCOPED_TRACE("mask " + std::to_string(step.mask) + " at " + std::to_string(step.at));
    ASSERT_EQ(korvo_set_channel_mask(s, step.mask), KORVO_OK);
    // An off-centre pan gives width 0 something to cancel; with all pans in the centre, equal
    // sides would prove less.
    ASSERT_EQ(korvo_set_pan(s, 4, -77), KORVO_OK);
    ASSERT_EQ(korvo_set_stereo_width(s, 0), KORVO_OK);
    const Settings set = settingsOf(s);
    ASSERT_EQ(korvo_seek(s, step.at), KORVO_OK);
    EXPECT_TRUE(settingsOf(s) == set);
    const size_t count = 9000;
    std::vector<int16_t> mono(count), frames(2 * count);
    ASSERT_EQ(korvo_render(s, mono.data(), count), count);
    // The mono render moved the position by 9000, so the stereo render must seek back to cover the
    // same samples.
    ASSERT_EQ(korvo_seek(s, step.at), KORVO_OK);
    ASSERT_EQ(korvo_render_stereo(s, frames.data(), count), count);
    size_t wrong = 0;
    for (size_t n = 0; n < count; ++n) {
      // In the step at 44100 with mask 0x1F0, sample n = 2 adds channels 4 to 8 of frame 44102,
      // which start at stems[396922].
      int64_t sum = 0;
      for (int c = 0; c < 9; ++c)
        if ((step.mask >> c) & 1) sum += stems[9 * (static_cast<size_t>(step.at) + n) + c];
      // Mismatches are counted, up to three a sample, so that a bad render gives one failure per
      // step and not thousands.
      wrong += mono[n] != clip(sum);
      wrong += frames[2 * n] != mono[n];
      wrong += frames[2 * n + 1] != mono[n];
    }
    EXPECT_EQ(wrong, 0u);
  }
}

}  // namespace
