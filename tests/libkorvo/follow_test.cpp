// Following a song through the API: the metered render gives the plain
// samples and each channel's own peak; the place is the line heard at any
// position, reached by rendering or by seeking, across a jump and the loop;
// a pattern line's events are those playback reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "api_support.h"
#include "vgm_writer.h"

namespace {

using apitest::Song;

TEST(Follow, MeteredRenderGivesThePlainSamples) {
  for (const std::string& name : support::exampleNames()) {
    SCOPED_TRACE(name);
    std::vector<uint8_t> file = support::readFile(support::examplePath(name));
    Song plain = apitest::openBytes(file), metered = apitest::openBytes(file);
    std::vector<int16_t> expected = apitest::renderAll(plain.get(), 4096, 30 * 44100);
    std::vector<int16_t> got;
    std::vector<int16_t> buffer(5000);
    uint16_t peaks[KORVO_CHANNELS] = {};
    for (size_t i = 0; got.size() < expected.size(); ++i) {
      size_t want = std::min<size_t>({1 + i * 37 % 5000, expected.size() - got.size()});
      ASSERT_EQ(korvo_render_metered(metered.get(), buffer.data(), want, peaks), want);
      got.insert(got.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(want));
    }
    EXPECT_TRUE(got == expected);
    EXPECT_GT(*std::max_element(peaks, peaks + KORVO_CHANNELS), 0);
  }
  int16_t sample;
  EXPECT_EQ(korvo_render_metered(nullptr, &sample, 1, nullptr), 0u);
}

// In stereo, with a channel left out and the spread narrowed, the metered
// render gives the plain stereo frames, and the peaks the mono meter gives
// (every channel's own, heard or not, before it is panned).
TEST(Follow, StereoMeteredRenderGivesThePlainFramesAndTheMonoPeaks) {
  std::vector<uint8_t> file = support::readFile(support::examplePath("canon.kob"));
  Song plain = apitest::openBytes(file), metered = apitest::openBytes(file),
       mono = apitest::openBytes(file);
  for (korvo_song* s : {plain.get(), metered.get(), mono.get()}) {
    ASSERT_EQ(korvo_set_channel_mask(s, KORVO_ALL_CHANNELS & ~0x6u), KORVO_OK);
    ASSERT_EQ(korvo_set_stereo_width(s, 70), KORVO_OK);
  }
  std::vector<int16_t> want(2 * 5000), got(2 * 5000), samples(5000);
  uint16_t stereoPeaks[KORVO_CHANNELS] = {}, monoPeaks[KORVO_CHANNELS] = {};
  bool sides = false;
  for (size_t i = 0, done = 0; done < 20 * 44100; ++i) {
    size_t count = 1 + i * 37 % 5000;
    done += count;
    ASSERT_EQ(korvo_render_stereo(plain.get(), want.data(), count), count);
    ASSERT_EQ(korvo_render_stereo_metered(metered.get(), got.data(), count, stereoPeaks), count);
    ASSERT_EQ(korvo_render_metered(mono.get(), samples.data(), count, monoPeaks), count);
    ASSERT_TRUE(std::equal(want.begin(), want.begin() + static_cast<std::ptrdiff_t>(2 * count),
                           got.begin()));
    for (size_t n = 0; n < count; ++n) sides = sides || got[2 * n] != got[2 * n + 1];
    for (int c = 0; c < KORVO_CHANNELS; ++c) ASSERT_EQ(stereoPeaks[c], monoPeaks[c]) << c;
  }
  EXPECT_TRUE(sides);
  EXPECT_GT(monoPeaks[1], 0);
  int16_t frame[2];
  EXPECT_EQ(korvo_render_stereo_metered(nullptr, frame, 1, stereoPeaks), 0u);
  EXPECT_EQ(korvo_render_stereo_metered(plain.get(), nullptr, 1, stereoPeaks), 0u);
  EXPECT_EQ(korvo_render_stereo_metered(plain.get(), frame, 1, nullptr), 1u);
}

// With one channel sounding, its peak is the loudest sample of the output
// and every other channel's is 0.
TEST(Follow, PeaksAreEachChannelsOwn) {
  for (uint8_t channel : {0, 4, 8}) {
    SCOPED_TRACE(int(channel));
    KobModule module;
    module.instruments = {fixtureTone(1)};
    module.orders = {0};
    KobPattern pattern;
    pattern.lines = {KobLine{0, {KobEvent{channel, 5, 4, 1}}},
                     KobLine{30, {KobEvent{channel, 15, 0}}}};
    module.patterns = {pattern};
    Song song = apitest::openBytes(kobBuild(module));
    std::vector<int16_t> samples(100000);
    uint16_t peaks[KORVO_CHANNELS] = {};
    ASSERT_EQ(korvo_render_metered(song.get(), samples.data(), samples.size(), peaks),
              samples.size());
    int loudest = 0;
    for (int16_t s : samples) loudest = std::max(loudest, std::abs(int{s}));
    ASSERT_GT(loudest, 0);
    for (int c = 0; c < KORVO_CHANNELS; ++c) EXPECT_EQ(peaks[c], c == channel ? loudest : 0) << c;
  }
}

korvo_place placeOf(korvo_song* song) {
  korvo_place place{-1, -1, -1, -1};
  EXPECT_EQ(korvo_get_place(song, &place), KORVO_OK);
  return place;
}

// introAndLoop: speed 2, 882 samples a tick, the first tick at sample 882, so
// line j (counted from the start) is read by the tick at 882 * (2j + 1)
// and heard from the next sample on. Order 1's line 16 jumps to line 32 of
// order 2, whose end takes the jump entry back to order 1.
TEST(Follow, PlaceIsTheLineHeardWhereverTheSongGot) {
  auto afterLine = [](int64_t j) { return 882 * (2 * j + 1) + 1; };
  struct Case {
    int64_t position;
    int order, pattern, line;
  } cases[] = {
      {0, 0, 0, 0},
      {882, 0, 0, 0},
      {afterLine(1), 0, 0, 1},
      {afterLine(1) + 882, 0, 0, 1},  // the tick between two lines reads none
      {afterLine(63), 0, 0, 63},
      {afterLine(64) - 1, 0, 0, 63},  // the tick that reads the next line has not come
      {afterLine(64), 1, 1, 0},
      {afterLine(80), 1, 1, 16},  // the line that jumps
      {afterLine(81), 2, 2, 32},  // where it jumps to
      {afterLine(112), 2, 2, 63},
      {afterLine(113), 1, 1, 0},  // the jump entry back to order 1
  };
  std::vector<uint8_t> file = kobBuild(introAndLoop());
  Song rendered = apitest::openBytes(file), sought = apitest::openBytes(file);
  ASSERT_EQ(korvo_set_repeat(rendered.get(), -1), KORVO_OK);
  ASSERT_EQ(korvo_set_repeat(sought.get(), -1), KORVO_OK);
  std::vector<int16_t> buffer(1 << 16);
  int64_t farthest = cases[std::size(cases) - 1].position + 5000;
  // Seeking back from past every case as well as forward.
  ASSERT_EQ(korvo_seek(sought.get(), farthest), KORVO_OK);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.position);
    while (korvo_position(rendered.get()) < c.position) {
      auto want =
          static_cast<size_t>(std::min<int64_t>(c.position - korvo_position(rendered.get()), 777));
      ASSERT_EQ(korvo_render(rendered.get(), buffer.data(), want), want);
    }
    ASSERT_EQ(korvo_seek(sought.get(), c.position), KORVO_OK);
    for (korvo_song* song : {rendered.get(), sought.get()}) {
      korvo_place place = placeOf(song);
      EXPECT_EQ(place.order, c.order);
      EXPECT_EQ(place.pattern, c.pattern);
      EXPECT_EQ(place.line, c.line);
      EXPECT_EQ(place.speed, 2);
    }
  }
}

TEST(Follow, PlaceRefusals) {
  Song song = apitest::openBytes(kobBuild(introAndLoop()));
  korvo_place place;
  EXPECT_EQ(korvo_get_place(nullptr, &place), KORVO_ERROR_ARGUMENT);
  EXPECT_EQ(korvo_get_place(song.get(), nullptr), KORVO_ERROR_ARGUMENT);
  EXPECT_EQ(korvo_get_place_sized(song.get(), &place, sizeof place - 1), KORVO_ERROR_ARGUMENT);
  TestVgm log;
  log.write(0xB0, 0x31).wait(1000);
  Song logSong = apitest::openBytes(log.bytes());
  EXPECT_EQ(korvo_get_place(logSong.get(), &place), KORVO_ERROR_ARGUMENT);
  korvo_event e;
  EXPECT_EQ(korvo_get_line_event(logSong.get(), 0, 0, 0, &e), KORVO_ERROR_ARGUMENT);
}

// The events of a line, in file order, as stored (also past a jump and
// above channel 9); lines and patterns without events have none.
TEST(Follow, LineEventsAreThoseThatPlaybackReads) {
  KobModule module;
  module.instruments = {fixtureTone(1)};
  module.orders = {0, 2};
  KobPattern first, second;
  first.lines = {
      KobLine{0, {KobEvent{0, 1, 4, 1}, KobEvent{8, 15, 0}, KobEvent{11, 3, 2, 1}}},
      KobLine{5,
              {KobEvent{2, 12, 7, 17, 12, 40}, KobEvent{3, 0, 0, 0, 13, 9}, KobEvent{4, 6, 3, 1}}}};
  second.lines = {KobLine{9, {KobEvent{1, 7, 5, 0, 15, 6}}}};
  module.patterns = {first, KobPattern{}, second};

  struct Expected {
    int number, line;
    std::vector<korvo_event> events;  // offsets not compared
  } cases[] = {
      {0, 0, {{0, 1, 4, 1, 0, 0, 0}, {8, 15, 0, 0, 0, 0, 0}, {11, 3, 2, 1, 0, 0, 0}}},
      // The jump ends the line: the event after it is stored, not played.
      {0, 5, {{2, 12, 7, 17, 12, 40, 0}, {3, 0, 0, 0, 13, 9, 0}, {4, 6, 3, 1, 0, 0, 0}}},
      {0, 1, {}},
      {0, 63, {}},
      {2, 9, {{1, 7, 5, 0, 15, 6, 0}}},
      {1, 0, {}},  // not in the order list
  };
  std::vector<uint8_t> file = kobBuild(module);
  Song song = apitest::openBytes(file);
  for (const Expected& c : cases) {
    SCOPED_TRACE(std::to_string(c.number) + ":" + std::to_string(c.line));
    int count = korvo_get_line_event(song.get(), c.number, c.line, 0, nullptr);
    ASSERT_EQ(count, static_cast<int>(c.events.size()));
    for (int i = 0; i < count; ++i) {
      korvo_event e{};
      ASSERT_EQ(korvo_get_line_event(song.get(), c.number, c.line, i, &e), count);
      const korvo_event& want = c.events[static_cast<size_t>(i)];
      EXPECT_EQ(e.channel, want.channel) << i;
      EXPECT_EQ(e.note, want.note) << i;
      EXPECT_EQ(e.octave, want.octave) << i;
      EXPECT_EQ(e.instrument, want.instrument) << i;
      EXPECT_EQ(e.effect, want.effect) << i;
      EXPECT_EQ(e.param, want.param) << i;
      EXPECT_EQ(file[e.offset] & 0x7F, want.channel) << i;  // its channel byte
    }
    korvo_event e;
    EXPECT_EQ(korvo_get_line_event(song.get(), c.number, c.line, count, &e), KORVO_ERROR_ARGUMENT);
  }
  korvo_event e;
  EXPECT_EQ(korvo_get_line_event(song.get(), 0, 64, 0, &e), KORVO_ERROR_ARGUMENT);
  EXPECT_EQ(korvo_get_line_event(song.get(), 128, 0, 0, &e), KORVO_ERROR_ARGUMENT);
  EXPECT_EQ(korvo_get_line_event(song.get(), -1, 0, 0, &e), KORVO_ERROR_ARGUMENT);
  EXPECT_EQ(korvo_get_line_event(song.get(), 0, 0, -1, &e), KORVO_ERROR_ARGUMENT);
  EXPECT_EQ(korvo_get_line_event(nullptr, 0, 0, 0, nullptr), KORVO_ERROR_ARGUMENT);
  EXPECT_EQ(korvo_get_line_event_sized(song.get(), 0, 0, 0, &e, 4), KORVO_ERROR_ARGUMENT);
}

}  // namespace
