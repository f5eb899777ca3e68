// The channels of a song on their own: with all nine heard every example
// and a log with the rhythm section play exactly as they always have; the
// stems add up to the mix; a solo is the channel's own sound; muting and
// unmuting mid-song, seeks and the repeat count leave the rest alone; and
// the stereo output follows the pans, the width and their rounding.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine_fixture.h"
#include "fixture_modules.h"
#include "sha256.h"
#include "vgm_programs.h"

namespace {

using enginetest::open;
using enginetest::render;
using enginetest::SongPtr;

int16_t clip(int64_t sum) { return static_cast<int16_t>(std::clamp<int64_t>(sum, -32768, 32767)); }

// `count` samples of `width` values each, in calls of `chunk` (fewer at
// the song's end).
template <typename T, typename Call>
std::vector<T> renderIn(size_t width, size_t count, size_t chunk, Call call) {
  std::vector<T> out(width * count);
  size_t done = 0;
  while (done < count) {
    size_t got = call(out.data() + width * done, std::min(chunk, count - done));
    if (got == 0) break;
    done += got;
  }
  out.resize(width * done);
  return out;
}
std::vector<int16_t> renderStereo(Song* song, size_t count) {
  return renderIn<int16_t>(2, count, 3000,
                           [&](int16_t* at, size_t n) { return songRenderStereo(song, at, n); });
}
std::vector<int32_t> renderStems(Song* song, size_t count) {
  return renderIn<int32_t>(9, count, 5000,
                           [&](int32_t* at, size_t n) { return songRenderStems(song, at, n); });
}

std::vector<int16_t> side(const std::vector<int16_t>& frames, int which) {
  std::vector<int16_t> out;
  for (size_t n = which; n < frames.size(); n += 2) out.push_back(frames[n]);
  return out;
}

std::string hashOf(const std::vector<int16_t>& samples) {
  std::vector<uint8_t> bytes;
  for (int16_t s : samples) {
    bytes.push_back(static_cast<uint8_t>(s & 0xFF));
    bytes.push_back(static_cast<uint8_t>((s >> 8) & 0xFF));
  }
  return testsupport::sha256Hex(bytes.data(), bytes.size());
}

// What is left of a song, at its end for the repeat count in force.
struct ToEnd {};
const ToEnd whole;
size_t left(Song* song) { return static_cast<size_t>(songEnd(song) - songPosition(song)); }
std::vector<int16_t> render(Song* song, ToEnd, size_t chunk = 4096) {
  return render(song, left(song), chunk);
}
std::vector<int16_t> renderStereo(Song* song, ToEnd) { return renderStereo(song, left(song)); }
std::vector<int32_t> renderStems(Song* song, ToEnd) { return renderStems(song, left(song)); }

std::vector<uint8_t> nineChannels(int only = -1) { return kobBuild(nineChannelTune(only)); }

// The nine-channel fixture, its stems rendered once through and the song
// back at its start.
struct Busy {
  SongPtr song;
  std::vector<int32_t> stems;
  size_t length = 0;
};
Busy busySong() {
  Busy b{open(nineChannels()), {}, 0};
  if (!b.song) return b;
  b.stems = renderStems(b.song.get(), whole);
  b.length = b.stems.size() / 9;
  songSeek(b.song.get(), 0);
  return b;
}

/*
** With every channel heard, in mono, in stereo with the pans centred or at
** width 0, and as stems summed and clipped, each example once through
** gives the samples it gave before the channels could be told apart (their
** hashes, as korvo-render wrote them), and a log with the rhythm section
** gives the samples of its writes played straight through the chip.
*/
TEST(SongChannels, AllNineHeardIsTheWholeMixInEveryOutput) {
  struct Case {
    std::string what;
    std::vector<uint8_t> file;
    std::string hash;  // of the whole mono render; empty: against the chip directly
  };
  const TestVgm drums = rhythmProgram();
  const Case cases[] = {
      {"canon", enginetest::example("canon.kob"),
       "ebfc71e7e8e1471406ddd8c1869cd699e9c7ccd5498e24545d514b8e7bd71724"},
      {"greensleeves", enginetest::example("greensleeves.kob"),
       "eda300d5e497ef2db8399e78f4e11b1a6683af5adb1d31e18e86a106edfe8a65"},
      {"mountain_king", enginetest::example("mountain_king.kob"),
       "50ae70cb206a6841f7584d59def58979547fb6f20eafd94cd31c86b2308a3cd8"},
      {"rhythm log", drums.bytes(), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SongPtr song = open(c.file);
    ASSERT_TRUE(song);
    const std::vector<int16_t> mono = render(song.get(), whole);
    if (c.hash.empty()) {
      EXPECT_EQ(mono, playDirect(drums, 3600000, 0, static_cast<int64_t>(mono.size())));
      EXPECT_TRUE(songLog(song.get())->stats.rhythmUsed);
    } else {
      EXPECT_EQ(hashOf(mono), c.hash);
    }

    // Muting everything and hearing all again on the way changes nothing.
    songSetChannelMask(song.get(), 0);
    songSeek(song.get(), 0);
    songSetChannelMask(song.get(), fmAllChannels);
    EXPECT_EQ(render(song.get(), whole, 7777), mono);

    songSeek(song.get(), 0);
    int pans[9];
    songDefaultPans(song.get(), pans);
    ASSERT_TRUE(std::any_of(pans, pans + 9, [](int p) { return p != 0; }));
    songSetStereoWidth(song.get(), 0);
    const std::vector<int16_t> narrow = renderStereo(song.get(), whole);
    EXPECT_EQ(side(narrow, 0), mono);
    EXPECT_EQ(side(narrow, 1), mono);

    songSeek(song.get(), 0);
    songSetStereoWidth(song.get(), songWidthFull);
    for (int ch = 0; ch < 9; ++ch) songSetPan(song.get(), ch, 0);
    const std::vector<int16_t> centred = renderStereo(song.get(), whole);
    EXPECT_EQ(side(centred, 0), mono);
    EXPECT_EQ(side(centred, 1), mono);

    songSeek(song.get(), 0);
    const std::vector<int32_t> stems = renderStems(song.get(), whole);
    ASSERT_EQ(stems.size(), 9 * mono.size());
    size_t differing = 0;
    for (size_t n = 0; n < mono.size(); ++n) {
      int64_t sum = 0;
      for (int ch = 0; ch < 9; ++ch) sum += stems[9 * n + ch];
      differing += clip(sum) != mono[n];
    }
    EXPECT_EQ(differing, 0u);
  }
}

/*
** A song with all nine channels busy: its stems, each channel apart, add
** up to the mix before it is clipped (where the mix passes the 16-bit
** range, the clipped sum is the output); and a solo of each channel is
** exactly what the module with that channel's events alone plays, which
** is also that channel's stem.
*/
TEST(SongChannels, StemsAddUpToTheMixAndASoloIsTheChannelAlone) {
  SongPtr song = open(nineChannels());
  ASSERT_TRUE(song);
  const std::vector<int16_t> mono = render(song.get(), whole);
  ASSERT_EQ(static_cast<int64_t>(mono.size()), nineChannelTunePass + 882);
  songSeek(song.get(), 0);
  const std::vector<int32_t> stems = renderStems(song.get(), whole);
  ASSERT_EQ(stems.size(), 9 * mono.size());
  size_t differing = 0, clipped = 0;
  int busy[9] = {};
  for (size_t n = 0; n < mono.size(); ++n) {
    int64_t sum = 0;
    for (int c = 0; c < 9; ++c) {
      sum += stems[9 * n + c];
      busy[c] += stems[9 * n + c] != 0;
    }
    differing += clip(sum) != mono[n];
    clipped += sum != mono[n];
  }
  EXPECT_EQ(differing, 0u);
  EXPECT_GT(clipped, 0u) << "the fixture never passes the 16-bit range";
  for (int c = 0; c < 9; ++c)
    EXPECT_GT(busy[c], static_cast<int>(mono.size() / 2)) << "channel " << c << " is busy";

  for (int c = 0; c < 9; ++c) {
    SCOPED_TRACE("channel " + std::to_string(c));
    SongPtr alone = open(nineChannels(c));
    ASSERT_TRUE(alone);
    const std::vector<int16_t> expected = render(alone.get(), whole);
    songSeek(song.get(), 0);
    songSetChannelMask(song.get(), 1u << c);
    EXPECT_EQ(render(song.get(), whole, 2500), expected);
    size_t wrong = 0;
    for (size_t n = 0; n < expected.size(); ++n) wrong += stems[9 * n + c] != expected[n];
    EXPECT_EQ(wrong, 0u);
  }
}

/*
** Masks changed between any two render calls: while a channel is out the
** output is the sum of the others, and every sample after it is heard
** again equals an uninterrupted render's. A seek keeps the mask, the pans
** and the width, and so does a change of the repeat count that sends the
** song back over its checkpoints.
*/
TEST(SongChannels, MutingMidSongChangesNothingElse) {
  const auto [song, stems, length] = busySong();
  ASSERT_GT(length, 130000u);
  auto mixOf = [&stems = stems](size_t n, unsigned mask) {
    int64_t sum = 0;
    for (int c = 0; c < 9; ++c)
      if ((mask >> c) & 1) sum += stems[9 * n + c];
    return clip(sum);
  };

  const struct {
    size_t until;
    unsigned mask;
  } turns[] = {{10000, fmAllChannels}, {10001, 0x1FB}, {40000, 0x0F0}, {40883, 0},
               {90000, 0x1FF & ~0x24u}, {length, fmAllChannels}};
  size_t at = 0, wrong = 0;
  for (const auto& turn : turns) {
    songSetChannelMask(song.get(), turn.mask);
    EXPECT_EQ(songChannelMask(song.get()), turn.mask);
    std::vector<int16_t> part = render(song.get(), turn.until - at, 883);
    ASSERT_EQ(part.size(), turn.until - at);
    for (size_t k = 0; k < part.size(); ++k) wrong += part[k] != mixOf(at + k, turn.mask);
    at = turn.until;
  }
  EXPECT_EQ(wrong, 0u);

  songSetChannelMask(song.get(), 0x155);
  songSetPan(song.get(), 2, -100);
  songSetStereoWidth(song.get(), 60);
  for (int64_t target : {int64_t{123456}, int64_t{5}, int64_t{100000}}) {
    songSeek(song.get(), target);
    songSetRepeat(song.get(), songRepeat(song.get()) + 1);
    EXPECT_EQ(songChannelMask(song.get()), 0x155u);
    EXPECT_EQ(songPan(song.get(), 2), -100);
    EXPECT_EQ(songStereoWidth(song.get()), 60);
    std::vector<int16_t> after = render(song.get(), 3000);
    ASSERT_EQ(after.size(), 3000u);
    size_t off = 0;
    for (size_t k = 0; k < after.size(); ++k)
      off += after[k] != mixOf(static_cast<size_t>(target) + k, 0x155);
    EXPECT_EQ(off, 0u) << "after a seek to " << target;
  }

  // The stems of the channels left out are silent; the others are theirs.
  songSetRepeat(song.get(), 0);
  songSeek(song.get(), 0);
  const std::vector<int32_t> masked = renderStems(song.get(), whole);
  ASSERT_EQ(masked.size(), stems.size());
  size_t wrongStems = 0;
  for (size_t k = 0; k < stems.size(); ++k)
    wrongStems += masked[k] != ((0x155 >> (k % 9)) & 1 ? stems[k] : 0);
  EXPECT_EQ(wrongStems, 0u);
}

/*
** The stereo law through the engine's pans and width on a channel playing
** alone: hard left is heard on the left only, at the mono level; a pan
** scaled by the width gives the chip's balance gain rounded to the
** nearest, and the sum on each side is rounded half up once.
*/
TEST(SongChannels, StereoFollowsThePansAndTheWidth) {
  const auto [song, stems, length] = busySong();
  ASSERT_GT(length, 130000u);
  const struct {
    int pan, width;
    int left, right;  // the chip's gains out of 256
  } cases[] = {
      {-100, 100, 256, 0},   {100, 100, 0, 256},   {0, 100, 256, 256},
      {-100, 50, 256, 128},  {33, 77, 191, 256},   {-40, 100, 256, 154},
      {-1, 1, 256, 256},     {-100, 0, 256, 256},  {97, 3, 249, 256},
      {60, 100, 102, 256},   {-30, 100, 256, 179},
  };
  const int channel = 3;
  for (const auto& c : cases) {
    SCOPED_TRACE("pan " + std::to_string(c.pan) + ", width " + std::to_string(c.width));
    songSeek(song.get(), 0);
    songSetChannelMask(song.get(), 1u << channel);
    songSetPan(song.get(), channel, c.pan);
    songSetStereoWidth(song.get(), c.width);
    const std::vector<int16_t> frames = renderStereo(song.get(), whole);
    ASSERT_EQ(frames.size(), 2 * length);
    size_t wrong = 0, heard = 0;
    for (size_t n = 0; n < length; ++n) {
      const int64_t s = stems[9 * n + channel];
      auto gained = [&](int gain) {
        const int64_t v = s * gain + 128;
        return clip(v >= 0 ? v / 256 : -((-v + 255) / 256));
      };
      wrong += frames[2 * n] != gained(c.left);
      wrong += frames[2 * n + 1] != gained(c.right);
      heard += s != 0;
    }
    EXPECT_EQ(wrong, 0u);
    EXPECT_GT(heard, length / 2);
  }
}

// The default spread: melodic channels alternate sides at a moderate
// distance, and in a log that plays the rhythm section the drums stay
// near the centre.
TEST(SongChannels, DefaultSpreadAlternatesAndKeepsTheDrumsCentred) {
  SongPtr module = open(nineChannels());
  TestVgm drums = rhythmProgram();
  SongPtr log = open(drums.bytes());
  ASSERT_TRUE(module && log);
  for (Song* song : {module.get(), log.get()}) {
    const bool rhythm = song == log.get();
    SCOPED_TRACE(rhythm ? "rhythm log" : "module");
    EXPECT_EQ(songStereoWidth(song), songWidthFull);
    EXPECT_EQ(songChannelMask(song), fmAllChannels);
    int pans[9];
    songDefaultPans(song, pans);
    const int melodic = rhythm ? 6 : 8;
    for (int c = 0; c < melodic; ++c) {
      EXPECT_EQ(songPan(song, c), pans[c]);
      EXPECT_GE(std::abs(pans[c]), 20) << "channel " << c;
      EXPECT_LE(std::abs(pans[c]), 60) << "channel " << c;
      if (c > 0) {
        EXPECT_LT(pans[c] * pans[c - 1], 0) << "channel " << c << " alternates";
      }
    }
    for (int c = melodic; c < 9; ++c) EXPECT_LE(std::abs(pans[c]), 15) << "channel " << c;
  }
}

}  // namespace
