// A song of its own: the render clock's batches against a plain per-sample
// clock, for any way of cutting the output into calls; the start; and the
// song's own write observer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <utility>
#include <vector>

#include "fmchip.h"
#include "kobbuild.h"
#include "player.h"

namespace {

// Instruments made here differ only in their number and in the fourth of their eleven data bytes,
// which the caller supplies; the rest of the data is shared.
KobInstrument tone(uint8_t number, uint8_t modulatorLevel) {
  return KobInstrument{
      number, {0x21, 0x23, 0x00, modulatorLevel, 0xF2, 0xF4, 0x34, 0x56, 0x0C, 0x01, 0x02}};
}

// Notes on three channels with a portamento, a volume slide, a speed change
// and a jump back, at the fast or the slow tick rate.
std::vector<uint8_t> busyModule(uint8_t flags) {
  KobModule module;
  module.flags = flags;
  module.instruments = {tone(1, 0x10), tone(2, 0x20)};
  module.orders = {0, 1};
  KobPattern first;
  first.lines = {KobLine{0, {KobEvent{0, 1, 4, 1}, KobEvent{1, 5, 3, 2, 1, 3}}},
                 KobLine{2, {KobEvent{2, 9, 5, 1, 10, 20}}},
                 KobLine{5, {KobEvent{0, 15, 0}, KobEvent{0, 0, 0, 0, 15, 2}}},
                 KobLine{9, {KobEvent{1, 12, 2, 1}, KobEvent{2, 0, 0, 0, 13, 0}}}};
  KobPattern second;
  second.lines = {KobLine{0, {KobEvent{3, 3, 4, 2, 2, 5}}},
                  KobLine{3, {KobEvent{0, 0, 0, 0, 13, 4}}}};
  module.patterns = {first, second};
  std::vector<uint8_t> file = kobBuild(module);
  return file;
}

// The render clock as a plain loop, kept for this test: a tick before every
// samplesPerTick-th sample, one sample per chip call.
std::vector<int16_t> perSampleRender(const std::vector<uint8_t>& file, size_t count) {
  PlayerSong song;
  song.chip = fmChipCreate(3600000, 44100);
  // A function that returns a value cannot use the ASSERT macros, which return nothing on failure,
  // so the checks here are EXPECTs.
  EXPECT_NE(song.chip, nullptr);
  EXPECT_TRUE(songStart(song, file.data(), static_cast<uint32_t>(file.size())));
  std::vector<int16_t> out(count);
  // Counting from zero puts the first tick before sample index 882 at the fast rate, after 882
  // samples with no tick, then one every 882 samples. songRender is not used, so the reference
  // shares none of its batching.
  int32_t since = 0;
  for (size_t i = 0; i < count; ++i) {
    if (since >= song.samplesPerTick) {
      since = 0;
      songTick(song);
    }
    fmChipRender(song.chip, &out[i], 1);
    ++since;
  }
  fmChipDestroy(song.chip);
  return out;
}

// The cut sizes are used in turn and repeated until count samples are out, with the last one
// trimmed to fit. A zero is a valid cut, but the list needs at least one positive entry or the
// loop would not end.
std::vector<int16_t> chunkedRender(const std::vector<uint8_t>& file, size_t count,
                                   const std::vector<int>& chunks) {
  PlayerSong song;
  song.chip = fmChipCreate(3600000, 44100);
  EXPECT_TRUE(songStart(song, file.data(), static_cast<uint32_t>(file.size())));
  std::vector<int16_t> out(count);
  size_t done = 0;
  for (size_t c = 0; done < count; ++c) {
    int chunk = chunks[c % chunks.size()];
    if (static_cast<size_t>(chunk) > count - done) chunk = static_cast<int>(count - done);
    songRender(song, out.data() + done, chunk);
    done += static_cast<size_t>(chunk);
  }
  EXPECT_EQ(song.position, static_cast<int64_t>(count));
  fmChipDestroy(song.chip);
  return out;
}

TEST(Song, RenderClockBatchesGiveThePerSampleStream) {
  // Six seconds is 300 ticks of 882 samples or 108 of 2450, so at both rates the last tick falls
  // at sample 264600 and 13 samples follow it.
  const size_t count = 6 * 44100 + 13;
  // The sizes fall one short of, on and one past the fast tick period, on the slow one, and across
  // many ticks at once. In the last list 1 + 0 + 2449 ends exactly on a slow tick.
  const std::vector<std::vector<int>> cutsList = {
      {1}, {7}, {881}, {882}, {883}, {2048}, {2450}, {100000}, {1, 0, 2449, 3, 5000}};
  for (uint8_t flags : {uint8_t{0x03}, uint8_t{0x44}}) {
    std::vector<uint8_t> file = busyModule(flags);
    std::vector<int16_t> expected = perSampleRender(file, count);
    // Two silent streams would also compare equal, so the reference must first prove audible.
    int peak = 0;
    for (int16_t s : expected) peak = std::max(peak, std::abs(int{s}));
    ASSERT_GT(peak, 500) << "the fixture is close to silent";
    for (const std::vector<int>& cuts : cutsList)
      EXPECT_EQ(chunkedRender(file, count, cuts), expected)
          << "flags " << int{flags} << ", first cut " << cuts[0];
  }
}

TEST(Song, FirstTickAfterOneTickOfSilence) {
  std::vector<uint8_t> file = busyModule(0x03);
  PlayerSong song;
  std::vector<int> writesAt;
  struct Context {
    PlayerSong* song;
    std::vector<int>* at;
  } context{&song, &writesAt};
  song.chip = fmChipCreate(3600000, 44100);
  ASSERT_TRUE(songStart(song, file.data(), static_cast<uint32_t>(file.size())));
  EXPECT_EQ(song.samplesSinceTick, 0);
  // Installed after songStart, since the start itself writes a register and would leave writesAt
  // non-empty before any tick.
  song.observer = [](void* c, uint8_t, uint8_t) {
    auto* ctx = static_cast<Context*>(c);
    ctx->at->push_back(static_cast<int>(ctx->song->position));
  };
  song.observerContext = &context;
  std::vector<int16_t> out(882);
  songRender(song, out.data(), 882);
  EXPECT_TRUE(writesAt.empty()) << "a tick ran inside the leading silence";
  for (int16_t s : out) ASSERT_EQ(s, 0);
  songRender(song, out.data(), 1);
  EXPECT_FALSE(writesAt.empty()) << "no tick before sample 882";
  fmChipDestroy(song.chip);
}

TEST(Song, StartNeedsTheMagicAndWritesOnlyToItsOwnObserver) {
  std::vector<uint8_t> file = busyModule(0x03);
  std::vector<uint8_t> broken = file;
  broken[0] = 'X';
  std::vector<std::pair<int, int>> own, global;
  auto record = [](void* c, uint8_t reg, uint8_t value) {
    static_cast<std::vector<std::pair<int, int>>*>(c)->emplace_back(reg, value);
  };
  playerSetWriteObserver(record, &global);
  PlayerSong song;
  song.chip = fmChipCreate(3600000, 44100);
  song.observer = record;
  song.observerContext = &own;
  // An arbitrary mark: a refused start must leave the clock as it was.
  song.samplesSinceTick = 77;
  EXPECT_FALSE(songStart(song, broken.data(), static_cast<uint32_t>(broken.size())));
  EXPECT_EQ(song.samplesSinceTick, 77);
  // Three bytes cannot hold the four-byte magic.
  EXPECT_FALSE(songStart(song, file.data(), 3));
  EXPECT_TRUE(own.empty());
  EXPECT_TRUE(songStart(song, file.data(), static_cast<uint32_t>(file.size())));
  EXPECT_EQ(own, (std::vector<std::pair<int, int>>{{0x01, 0x20}}));
  songTick(song);
  EXPECT_GT(own.size(), 1u);
  EXPECT_TRUE(global.empty());
  // The global observer points at a local vector, so it is removed before that vector goes out of
  // scope. The checks above are EXPECTs, which let the test reach this line even when one fails.
  playerSetWriteObserver(nullptr, nullptr);
  fmChipDestroy(song.chip);
}

}  // namespace
