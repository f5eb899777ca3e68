// Seeks split over threads against a straight render: a fresh song sought
// to 0, into a tick, to 3:00 and past the end, on 1 to 10 threads, must
// render exactly the straight render's samples from there; and so must a
// seek back afterwards, which starts from a checkpoint the split kept. The
// songs keep a feedback chain sounding on every channel: a module, and a
// log that turns the rhythm section on and off, so that the drum
// operators' untouched histories come back to melodic channels.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine_fixture.h"
#include "engine_testing.h"
#include "fmchip.h"
#include "kobbuild.h"
#include "vgm_programs.h"

namespace {

using enginetest::open;
using enginetest::SongPtr;

constexpr int64_t rate = 44100;

/*
** 3:24 at 50 ticks a second, speed 2: nine channels on three instruments
** with feedback 7, 5 and 3 and tremolo and vibrato, each striking a note
** every three lines and sliding in pitch or level between.
*/
std::vector<uint8_t> feedbackModule() {
  KobModule m;
  m.flags = 0x02;
  m.instruments = {
      {1, {0xE1, 0xE2, 0x00, 0x18, 0xA6, 0xB5, 0x47, 0x56, 0x0E, 0x00, 0x01}},
      {2, {0xE2, 0xE1, 0x08, 0x10, 0xC8, 0x97, 0x35, 0x64, 0x0B, 0x01, 0x00}},
      {3, {0xE1, 0xE1, 0x40, 0x20, 0x9A, 0xD8, 0x26, 0x38, 0x06, 0x00, 0x02}},
  };
  for (int p = 0; p < 4; ++p) {
    KobPattern pattern;
    for (uint8_t line = 0; line < 64; ++line) {
      KobLine stored{line, {}};
      for (uint8_t c = 0; c < 9; ++c) {
        const int step = line + 5 * c + 11 * p;
        if ((line + c) % 3 == 0)
          stored.events.push_back(KobEvent{c, static_cast<uint8_t>(1 + step % 12),
                                           static_cast<uint8_t>(2 + step % 4),
                                           static_cast<uint8_t>(1 + (c + p) % 3)});
        else
          stored.events.push_back(KobEvent{c, 0, 0, 0, static_cast<uint8_t>(step % 2 ? 1 : 10),
                                           static_cast<uint8_t>(step % 2 ? 2 : 3)});
      }
      pattern.lines.push_back(stored);
    }
    m.patterns.push_back(pattern);
  }
  for (int k = 0; k < 80; ++k) m.orders.push_back(static_cast<uint8_t>(k % 4));
  return kobBuild(m);
}

/*
** 3:10 at 50 updates a second: nine channels with feedback 3 to 7, tremolo
** and vibrato, new notes every few ticks and the pitch moving between, and
** every 1.2 seconds a rest long enough for a fast release to fall silent
** (a key-on then attacks from there); for one second in every two the
** rhythm section is on, its drums struck on channels 6 to 8, while
** channels 7 and 8 keep their feedback setting.
*/
TestVgm rhythmSwitchingProgram() {
  TestVgm v;
  v.write(0x01, 0x20);
  for (int ch = 0; ch < 9; ++ch) {
    voice(v, ch, 0x150 + 37 * ch, 2 + ch % 4, ch % 4);
    for (int slot : {modulatorSlot(ch), carrierSlot(ch)})
      v.write(0x20 + slot, 0xE1 + ch % 2).write(0x80 + slot, 0x4A);
    v.write(0xC0 + ch, 0x06 + 2 * (ch % 3));  // feedback 3, 4, 5 (7 below)
  }
  v.write(0xC6, 0x0E).write(0xC8, 0x0E);
  for (int t = 0; t < 190 * 50; ++t) {
    for (int ch = 0; ch < 9; ++ch) {
      const int fnum = 0x120 + (t * 7 + ch * 53) % 0x200;
      const int key = (t + 7 * ch) % 60 < 15 || (t + ch) % 5 == 0 ? 0 : 0x20;
      v.write(0xA0 + ch, fnum & 0xFF);
      v.write(0xB0 + ch, key | ((2 + (t / 25 + ch) % 4) << 2) | (fnum >> 8));
    }
    const bool rhythm = (t / 50) % 2 == 1;
    v.write(0xBD, ((t / 100) % 4) << 6 | (rhythm ? 0x20 | (t % 3 == 0 ? 0x1F : 0x05) : 0));
    v.wait50th();
  }
  v.end();
  return v;
}

std::vector<uint8_t> rhythmSwitchingLog() { return rhythmSwitchingProgram().bytes(); }

struct SplitSong {
  const char* name;
  std::vector<uint8_t> (*file)();
  int64_t tick;  // samples a tick: a mid-tick target lies inside one
};

void PrintTo(const SplitSong& s, std::ostream* out) { *out << s.name; }

class SeekSplit : public ::testing::TestWithParam<SplitSong> {
 protected:
  // The straight render of the whole song, made once a song.
  static const std::vector<int16_t>& straight(const SplitSong& s) {
    static std::vector<int16_t> whole[2];
    std::vector<int16_t>& kept = whole[s.file == feedbackModule ? 0 : 1];
    if (kept.empty()) {
      SongPtr song = open(s.file());
      if (song) kept = enginetest::render(song.get(), size_t{1} << 24, 65536);
    }
    return kept;
  }

  // Seeks, then renders `count` samples; they must be the straight ones.
  static void expectLanding(Song* song, const std::vector<int16_t>& whole, int64_t target,
                            const std::string& what) {
    const auto end = static_cast<int64_t>(whole.size());
    songSeek(song, target);
    const int64_t at = std::min(target, end);
    ASSERT_EQ(songPosition(song), at) << what;
    std::vector<int16_t> got(4096);
    got.resize(songRender(song, got.data(), got.size()));
    ASSERT_EQ(static_cast<int64_t>(got.size()), std::min<int64_t>(end - at, 4096)) << what;
    EXPECT_TRUE(std::equal(got.begin(), got.end(), whole.begin() + at)) << what;
  }
};

TEST_P(SeekSplit, FreshSeeksEqualTheStraightRender) {
  const SplitSong& s = GetParam();
  const std::vector<int16_t>& whole = straight(s);
  const auto end = static_cast<int64_t>(whole.size());
  ASSERT_GT(end, 180 * rate);
  std::vector<uint8_t> file = s.file();
  struct Target {
    const char* what;
    int64_t position;
  } targets[] = {
      {"start", 0},
      {"mid-tick", 40 * s.tick + s.tick / 2 + 1},
      {"3:00", 180 * rate},
      {"a key-on after a rest", (180 * 50 + 15) * s.tick + 6},
      {"past the end", end + 1000},
  };
  for (int threads : {1, 2, 3, 9, 10}) {
    for (const Target& t : targets) {
      SongPtr song = open(file);
      ASSERT_TRUE(song);
      songTestSeekThreads(song.get(), threads);
      expectLanding(song.get(), whole, t.position,
                    std::string(t.what) + " on " + std::to_string(threads) + " threads");
    }
  }
}

/*
** After a split seek to 3:00, seeks back restore the checkpoints that
** seek kept: with the engine's spacing, and with checkpoints close and few
** enough that the list thins many times during the split.
*/
TEST_P(SeekSplit, CheckpointsKeptOnTheWayAreExact) {
  const SplitSong& s = GetParam();
  const std::vector<int16_t>& whole = straight(s);
  std::vector<uint8_t> file = s.file();
  struct Spacing {
    int64_t interval;
    size_t limit;
  } spacings[] = {{0, 0}, {4096, 8}};
  for (const Spacing& spacing : spacings) {
    for (int threads : {2, 3, 9}) {
      SongPtr song = open(file);
      ASSERT_TRUE(song);
      if (spacing.interval) {
        ASSERT_TRUE(songTestSpaceCheckpoints(song.get(), spacing.interval, spacing.limit));
      }
      songTestSeekThreads(song.get(), threads);
      const std::string what = std::to_string(threads) + " threads, spacing " +
                               std::to_string(spacing.interval);
      expectLanding(song.get(), whole, 180 * rate, "3:00, " + what);
      ASSERT_GT(songTestCheckpointCount(song.get()), 2u);
      const int64_t kept = songTestCheckpointInterval(song.get());
      for (int64_t back : {kept + 17, 2 * kept, (180 * rate / kept - 1) * kept + 5})
        expectLanding(song.get(), whole, back, "back to " + std::to_string(back) + ", " + what);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Songs, SeekSplit,
                         ::testing::Values(SplitSong{"FeedbackModule", feedbackModule, 882},
                                           SplitSong{"RhythmSwitchingLog", rhythmSwitchingLog,
                                                     882}),
                         [](const auto& param) { return std::string(param.param.name); });

/*
** At the chip: a copy advanced with a share of the channels keeps those
** channels' histories exactly as the whole chip does, after every wait of
** the log's first minute (a difference in them may die away again later,
** so each is compared at once); for shares of one, two and all channels.
*/
TEST(AdvanceShare, KeepsTheSharesHistoriesAfterEveryWait) {
  const TestVgm program = rhythmSwitchingProgram();
  for (unsigned share : {0x001u, 0x0C0u, 0x100u, 0x1FFu}) {
    FmChip* whole = fmChipCreate(static_cast<int>(program.clockField), rate);
    FmChip* copy = fmChipCreate(static_cast<int>(program.clockField), rate);
    ASSERT_TRUE(whole && copy);
    int64_t at = 0;
    for (const VgmStep& step : program.steps) {
      if (!step.isWait) {
        for (FmChip* chip : {whole, copy}) {
          fmChipWritePort(chip, 0, step.reg);
          fmChipWritePort(chip, 1, step.value);
        }
        continue;
      }
      fmChipAdvance(whole, step.reg);
      fmChipAdvanceShare(copy, step.reg, share, true);
      at += step.reg;
      FmHistories expected, got;
      fmChipHistories(whole, &expected);
      fmChipHistories(copy, &got);
      for (int c = 0; c < 9; ++c) {
        if (((share >> c) & 1) == 0) continue;
        ASSERT_EQ(got.previous[c], expected.previous[c]) << "channel " << c << " at " << at;
        ASSERT_EQ(got.last[c], expected.last[c]) << "channel " << c << " at " << at;
      }
      if (at > 60 * rate) break;
    }
    fmChipDestroy(whole);
    fmChipDestroy(copy);
  }
}

}  // namespace
