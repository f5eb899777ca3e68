// A module on the engine: the render clock's runs against a plain
// per-sample clock for any way of cutting the output into calls, the leading
// tick of silence, the start's write, the meter, and a song moved onto a
// chip it does not own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <utility>
#include <vector>

#include "engine_fixture.h"
#include "fmchip.h"

namespace {

using enginetest::busyModule;
using enginetest::open;
using enginetest::SongPtr;

void writeToChip(void* chip, uint8_t reg, uint8_t value) {
  fmChipWritePort(static_cast<FmChip*>(chip), 0, reg);
  fmChipWritePort(static_cast<FmChip*>(chip), 1, value);
}

// The render clock as a plain loop, kept for this test: a tick before every
// samplesPerTick-th sample, one sample per chip call.
std::vector<int16_t> perSampleRender(const std::vector<uint8_t>& file, size_t count) {
  FmChip* chip = fmChipCreate(songModuleClockHz, songSampleRate);
  EXPECT_NE(chip, nullptr);
  PlayerState state{};
  int32_t samplesPerTick = 0;
  HeaderText description;
  const RegisterSink sink{writeToChip, chip};
  sequencerStart(state, file.data(), static_cast<uint32_t>(file.size()), &samplesPerTick,
                 &description);
  sequencerWaveformsOn(sink);
  std::vector<int16_t> out(count);
  int32_t since = 0;
  for (size_t i = 0; i < count; ++i) {
    if (since >= samplesPerTick) {
      since = 0;
      sequencerTick(state, sink);
    }
    fmChipRender(chip, &out[i], 1);
    ++since;
  }
  fmChipDestroy(chip);
  return out;
}

std::vector<int16_t> chunkedRender(Song* song, size_t count, const std::vector<size_t>& chunks) {
  std::vector<int16_t> out(count);
  size_t done = 0;
  for (size_t c = 0; done < count; ++c) {
    size_t chunk = std::min(chunks[c % chunks.size()], count - done);
    EXPECT_EQ(songRender(song, out.data() + done, chunk), chunk);
    done += chunk;
  }
  EXPECT_EQ(songPosition(song), static_cast<int64_t>(count));
  return out;
}

TEST(ModuleSong, RunsBetweenTicksGiveThePerSampleStream) {
  const size_t count = 6 * 44100 + 13;
  const std::vector<std::vector<size_t>> cutsList = {
      {1}, {7}, {881}, {882}, {883}, {2048}, {2450}, {100000}, {1, 0, 2449, 3, 5000}};
  for (uint8_t flags : {uint8_t{0x03}, uint8_t{0x44}}) {
    std::vector<uint8_t> file = busyModule(flags);
    std::vector<int16_t> expected = perSampleRender(file, count);
    ASSERT_TRUE(enginetest::audible(expected)) << "the fixture is close to silent";
    for (const std::vector<size_t>& cuts : cutsList) {
      SongPtr song = open(file);
      ASSERT_TRUE(song);
      songSetPlayOn(song.get(), true);
      EXPECT_EQ(chunkedRender(song.get(), count, cuts), expected)
          << "flags " << int{flags} << ", first cut " << cuts[0];
    }
  }
}

struct Write {
  int64_t position;
  int reg, value;
  bool operator==(const Write&) const = default;
};

void recordWrite(void* writes, int64_t position, uint8_t reg, uint8_t value) {
  static_cast<std::vector<Write>*>(writes)->push_back(Write{position, reg, value});
}

// The start's one write comes first, at 0; the first tick's writes follow
// one tick of silence later, and every write of a tick has its position.
TEST(ModuleSong, StartWriteThenTicksAtTheirSamples) {
  for (uint8_t flags : {uint8_t{0x03}, uint8_t{0x44}}) {
    SongPtr song = open(busyModule(flags));
    ASSERT_TRUE(song);
    std::vector<Write> writes;
    songSetWriteHook(song.get(), recordWrite, &writes);
    ASSERT_EQ(writes, (std::vector<Write>{{0, 0x01, 0x20}}));
    const int32_t tick = songSamplesPerTick(song.get());
    std::vector<int16_t> out = enginetest::render(song.get(), static_cast<size_t>(tick));
    EXPECT_EQ(writes.size(), 1u) << "a tick ran inside the leading silence";
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](int16_t s) { return s == 0; }));
    enginetest::render(song.get(), static_cast<size_t>(tick) * 10 + 1);
    ASSERT_GT(writes.size(), 1u) << "no tick before sample " << tick;
    for (size_t k = 1; k < writes.size(); ++k) {
      EXPECT_EQ(writes[k].position % tick, 0) << k;
      EXPECT_GE(writes[k].position, tick) << k;
    }
  }
}

struct Ticks {
  std::vector<int64_t> at;
  std::vector<SongPlace> places;
};

void recordTick(void* ticks, const SongPlace& place, int64_t at) {
  static_cast<Ticks*>(ticks)->at.push_back(at);
  static_cast<Ticks*>(ticks)->places.push_back(place);
}

// A metered render gives the plain samples; its ticks come at their samples
// within each call, with the place the sequencer stands on before each.
TEST(ModuleSong, MeterSeesEveryTickAndChangesNoSample) {
  std::vector<uint8_t> file = enginetest::example("mountain_king.kob");
  SongPtr plain = open(file), metered = open(file);
  ASSERT_TRUE(plain && metered);
  constexpr size_t block = 2048;
  std::vector<int16_t> expected = enginetest::render(plain.get(), block * 40, block);
  std::vector<int16_t> got(block);
  uint16_t loudest = 0;
  SongPlace place = songPlace(metered.get());
  EXPECT_EQ(place.order, 0);
  EXPECT_EQ(place.line, 0);
  EXPECT_TRUE(place.readsLine);
  for (size_t b = 0; b < 40; ++b) {
    Ticks ticks;
    uint16_t peaks[kobChannelCount] = {};
    SongMeter meter{peaks, recordTick, &ticks};
    ASSERT_EQ(songRender(metered.get(), got.data(), block, &meter), block);
    ASSERT_TRUE(std::equal(got.begin(), got.end(), expected.begin() + b * block)) << b;
    for (int64_t at : ticks.at)
      EXPECT_EQ((static_cast<int64_t>(b * block) + at) % 882, 0) << "block " << b << " at " << at;
    loudest = std::max(loudest, *std::max_element(peaks, peaks + kobChannelCount));
  }
  EXPECT_GT(loudest, 0) << "the meter saw nothing";
  SongPlace later = songPlace(metered.get());
  EXPECT_TRUE(later.order != 0 || later.line != 0) << "the song did not move";
}

// A song moved onto a chip it does not own plays on exactly, and leaves the
// chip to its owner when it is closed (the sanitizer build would see a
// double free).
TEST(ModuleSong, PlaysOnABorrowedChipAsOnItsOwn) {
  std::vector<uint8_t> file = busyModule(0x03);
  SongPtr own = open(file), moved = open(file);
  ASSERT_TRUE(own && moved);
  std::vector<int16_t> expected = enginetest::render(own.get(), 60000);
  std::vector<int16_t> got = enginetest::render(moved.get(), 20000);
  FmChip* chip = fmChipCreate(1000000, 22050);
  ASSERT_NE(chip, nullptr);
  songUseChip(moved.get(), chip);
  EXPECT_EQ(songChip(moved.get()), chip);
  std::vector<int16_t> rest = enginetest::render(moved.get(), 40000);
  got.insert(got.end(), rest.begin(), rest.end());
  EXPECT_TRUE(got == expected);
  songSeek(moved.get(), 1000);
  rest = enginetest::render(moved.get(), 5000);
  EXPECT_TRUE(std::equal(rest.begin(), rest.end(), expected.begin() + 1000));
  moved.reset();
  fmChipDestroy(chip);
}

}  // namespace
