// Looking inside a song through the API: its instruments decoded into their
// register fields, the write hook's log of every register write with the
// sample it is heard from, however the rendering is cut and wherever it
// seeks; and a song that plays on past its end, as korvo-render needs.
#include <gtest/gtest.h>

#include <vector>

#include "api_support.h"

namespace {

using apitest::Song;

Song withInstruments(std::vector<KobInstrument> instruments) {
  KobModule module;
  module.instruments = std::move(instruments);
  module.orders = {0};
  module.patterns = {KobPattern{}};
  return apitest::openBytes(kobBuild(module));
}

// Each data byte's fields land in the right operator: the carrier's
// registers come first in each pair, bytes 9 and 10 are the waveforms.
TEST(Inspect, InstrumentsDecodePerOperator) {
  struct Fields {
    int tremolo, vibrato, sustained, keyScaleRate, multipleField, keyScaleLevel, level, attack,
        decay, sustain, release, waveform;
  };
  struct Case {
    std::array<uint8_t, 11> data;
    Fields carrier, modulator;
    int carrierMultipleX2, modulatorMultipleX2;
    int feedback, additive;
  } cases[] = {
      {{0xF0, 0x0E, 0xFF, 0x05, 0xA5, 0x3C, 0x7E, 0x12, 0x0B, 0x03, 0x06},
       {1, 1, 1, 1, 0, 3, 63, 10, 5, 7, 14, 3},
       {0, 0, 0, 0, 14, 0, 5, 3, 12, 1, 2, 2},
       1,
       30,
       5,
       1},
      {{0x21, 0x4B, 0x40, 0x80, 0xF2, 0x0F, 0x00, 0xFF, 0x0E, 0xFC, 0x01},
       {0, 0, 1, 0, 1, 1, 0, 15, 2, 0, 0, 0},
       {0, 1, 0, 0, 11, 2, 0, 0, 15, 15, 15, 1},
       2,
       20,
       7,
       0},
  };
  auto same = [](const korvo_operator& op, const Fields& f) {
    return op.tremolo == f.tremolo && op.vibrato == f.vibrato && op.sustained == f.sustained &&
           op.key_scale_rate == f.keyScaleRate && op.multiple_field == f.multipleField &&
           op.key_scale_level == f.keyScaleLevel && op.level == f.level && op.attack == f.attack &&
           op.decay == f.decay && op.sustain == f.sustain && op.release == f.release &&
           op.waveform == f.waveform;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.data[0]));
    Song song = withInstruments({KobInstrument{5, c.data}});
    ASSERT_TRUE(song);
    korvo_instrument instrument;
    ASSERT_EQ(korvo_get_instrument(song.get(), 5, &instrument), KORVO_OK);
    EXPECT_EQ(instrument.defined, 1);
    EXPECT_TRUE(std::equal(c.data.begin(), c.data.end(), instrument.data));
    EXPECT_TRUE(same(instrument.carrier, c.carrier));
    EXPECT_TRUE(same(instrument.modulator, c.modulator));
    EXPECT_EQ(instrument.carrier.multiple_x2, c.carrierMultipleX2);
    EXPECT_EQ(instrument.modulator.multiple_x2, c.modulatorMultipleX2);
    EXPECT_EQ(instrument.feedback, c.feedback);
    EXPECT_EQ(instrument.additive, c.additive);
  }
}

// The player's table: of two records with one number the later; a number
// without a record is not defined; numbers outside 1..31 are refused.
TEST(Inspect, InstrumentsAsThePlayerTakesThem) {
  std::array<uint8_t, 11> first{}, second{};
  first[0] = 0x11;
  second[0] = 0x22;
  Song song = withInstruments({KobInstrument{3, first}, KobInstrument{3, second}});
  ASSERT_TRUE(song);
  korvo_instrument instrument;
  ASSERT_EQ(korvo_get_instrument(song.get(), 3, &instrument), KORVO_OK);
  EXPECT_EQ(instrument.defined, 1);
  EXPECT_EQ(instrument.data[0], 0x22);
  ASSERT_EQ(korvo_get_instrument(song.get(), 31, &instrument), KORVO_OK);
  EXPECT_EQ(instrument.defined, 0);
  EXPECT_EQ(instrument.data[0], 0);
  for (int number : {0, 32, -1})
    EXPECT_EQ(korvo_get_instrument(song.get(), number, &instrument), KORVO_ERROR_ARGUMENT);
  EXPECT_EQ(korvo_get_instrument(nullptr, 3, &instrument), KORVO_ERROR_ARGUMENT);
  EXPECT_EQ(korvo_get_instrument(song.get(), 3, nullptr), KORVO_ERROR_ARGUMENT);
}

struct Write {
  int64_t position;
  int reg, value;
  bool operator==(const Write&) const = default;
};

void keep(void* context, int64_t position, int reg, int value) {
  static_cast<std::vector<Write>*>(context)->push_back({position, reg, value});
}

std::vector<Write> logOf(korvo_song* song, size_t samples, size_t chunk) {
  std::vector<Write> log;
  EXPECT_EQ(korvo_set_write_hook(song, keep, &log), KORVO_OK);
  EXPECT_EQ(apitest::renderAll(song, chunk, samples).size(), samples);
  korvo_set_write_hook(song, nullptr, nullptr);
  return log;
}

std::vector<Write> from(const std::vector<Write>& log, int64_t position) {
  std::vector<Write> later;
  for (const Write& w : log)
    if (w.position >= position) later.push_back(w);
  return later;
}

/*
** A hook set at the start first gets the start's write (waveform select),
** then each tick's writes at the tick's sample: ticks come before samples
** k * samplesPerTick, and the log is the same however the render is cut.
*/
TEST(Inspect, WriteHookGivesEveryWriteAtItsSample) {
  std::vector<uint8_t> file = kobBuild(introAndLoop());
  Song song = apitest::openBytes(file);
  korvo_info info;
  ASSERT_EQ(korvo_get_info(song.get(), &info), KORVO_OK);
  const int64_t tick = info.samples_per_tick;
  const size_t samples = static_cast<size_t>(40 * tick + 5);
  std::vector<Write> log = logOf(song.get(), samples, 2048);
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log[0], (Write{0, 0x01, 0x20}));
  int64_t ticksSeen = 0, last = 0;
  for (size_t k = 1; k < log.size(); ++k) {
    const Write& w = log[k];
    ASSERT_GE(w.position, last);
    ASSERT_EQ(w.position % tick, 0) << k;
    ASSERT_GT(w.position, 0) << k;
    ASSERT_LT(w.position, static_cast<int64_t>(samples)) << k;
    if (w.position != last) ++ticksSeen;
    last = w.position;
  }
  EXPECT_EQ(ticksSeen, 40);  // every tick writes each carrier's level at least
  for (size_t chunk : {size_t{1}, size_t{7}, size_t{100000}}) {
    Song again = apitest::openBytes(file);
    EXPECT_TRUE(logOf(again.get(), samples, chunk) == log) << chunk;
  }
}

// A seek passes nothing; after it the hook gets what continuous playback
// writes from there, and a hook set again at position 0 gets the whole log.
TEST(Inspect, WriteHookSkipsTheWritesOfASeek) {
  std::vector<uint8_t> file = kobBuild(introAndLoop());
  Song reference = apitest::openBytes(file);
  korvo_info info;
  ASSERT_EQ(korvo_get_info(reference.get(), &info), KORVO_OK);
  const int64_t tick = info.samples_per_tick;
  const size_t samples = static_cast<size_t>(30 * tick);
  std::vector<Write> whole = logOf(reference.get(), samples, 4096);

  Song song = apitest::openBytes(file);
  std::vector<Write> log;
  ASSERT_EQ(korvo_set_write_hook(song.get(), keep, &log), KORVO_OK);
  log.clear();  // the start's write
  ASSERT_EQ(korvo_seek(song.get(), 12 * tick + 3), KORVO_OK);
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(apitest::renderAll(song.get(), 999, samples - size_t(12 * tick + 3)).size(),
            samples - size_t(12 * tick + 3));
  EXPECT_TRUE(log == from(whole, 12 * tick + 3));

  ASSERT_EQ(korvo_seek(song.get(), 0), KORVO_OK);
  EXPECT_TRUE(logOf(song.get(), samples, 333) == whole);
  EXPECT_EQ(korvo_set_write_hook(nullptr, keep, &log), KORVO_ERROR_ARGUMENT);
}

// Playing on renders past the end what playing forever renders there, and
// a seek past the end lands on the same samples; the duration stays the
// song's own, and switched off again the song is over.
TEST(Inspect, PlayOnGoesPastTheEnd) {
  std::vector<uint8_t> file = kobBuild(introAndLoop());
  Song forever = apitest::openBytes(file);
  ASSERT_EQ(korvo_set_repeat(forever.get(), -1), KORVO_OK);
  Song song = apitest::openBytes(file);
  const int64_t end = korvo_duration(song.get());
  ASSERT_GT(end, 0);
  const size_t past = static_cast<size_t>(end + 5000);
  std::vector<int16_t> expected = apitest::renderAll(forever.get(), 4096, past);
  ASSERT_EQ(expected.size(), past);

  ASSERT_EQ(korvo_set_play_on(song.get(), 1), KORVO_OK);
  EXPECT_TRUE(apitest::renderAll(song.get(), 1000, past) == expected);
  EXPECT_EQ(korvo_duration(song.get()), end);
  ASSERT_EQ(korvo_seek(song.get(), end + 1000), KORVO_OK);
  EXPECT_EQ(korvo_position(song.get()), end + 1000);
  std::vector<int16_t> tail = apitest::renderAll(song.get(), 512, 4000);
  EXPECT_TRUE(std::equal(tail.begin(), tail.end(), expected.begin() + (end + 1000)));

  ASSERT_EQ(korvo_set_play_on(song.get(), 0), KORVO_OK);
  int16_t sample;
  EXPECT_EQ(korvo_render(song.get(), &sample, 1), 0u);
  ASSERT_EQ(korvo_seek(song.get(), end + 1000), KORVO_OK);
  EXPECT_EQ(korvo_position(song.get()), end);
  EXPECT_EQ(korvo_set_play_on(nullptr, 1), KORVO_ERROR_ARGUMENT);
}

}  // namespace
