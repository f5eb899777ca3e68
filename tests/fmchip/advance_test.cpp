// Tests of moving a chip on without rendering (fmChipAdvance): random
// register programs, rhythm mode and feedback among their writes, played
// with some of their runs advanced instead of rendered, must leave the
// chip byte for byte as a render leaves it and render the other runs with
// the same samples. On the sample loop the process runs (the test command
// runs every path).
#include "chip_programs.h"
#include "fm_state.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

using chipprograms::ProgramPlayer;
using chipprograms::randomProgram;
using chipprograms::TimedWrite;

struct Case {
  const char* what;
  int clock, rate;
  int length;
  int block;      // the longest run rendered or advanced in one call
  int lastWrite;  // writes after this sample are dropped (a long run to the end)
};

const Case cases[] = {
    {"the player's clock, runs of a tick", 3600000, 44100, 40000, 882, 40000},
    {"short runs", 3600000, 44100, 20000, 37, 20000},
    {"one long run after the writes", 3600000, 44100, 150000, 1 << 30, 3000},
    {"a clock with fewer chip samples than output samples", 1000000, 48000, 30000, 500, 30000},
    {"several envelope ticks a sample", 14318180, 22050, 30000, 700, 30000},
    {"clocks counted sample by sample", 2000000000, 8000, 20000, 300, 20000},
};

std::vector<TimedWrite> programFor(uint32_t seed, const Case& c) {
  std::vector<TimedWrite> program;
  for (const TimedWrite& w : randomProgram(seed, c.length))
    if (w.at <= c.lastWrite) program.push_back(w);
  return program;
}

TEST(Advance, LeavesTheChipARenderLeaves) {
  uint32_t seed = 500;
  for (const Case& c : cases) {
    for (int round = 0; round < 3; ++round) {
      const auto program = programFor(++seed, c);
      FmChip* plain = fmChipCreate(c.clock, c.rate);
      FmChip* moved = fmChipCreate(c.clock, c.rate);
      ASSERT_NE(plain, nullptr);
      ASSERT_NE(moved, nullptr);
      const std::vector<int16_t> expected = chipprograms::play(plain, program, c.length, c.block);

      // Each run is advanced or rendered by a coin's throw (a long one is
      // always advanced); the rendered ones must sound as in the plain
      // render.
      ProgramPlayer player(moved, program, c.length);
      const int16_t* base = player.samples().data();
      std::mt19937 coin(seed);
      int advanced = 0, wrong = 0;
      while (!player.done()) {
        player.step(c.block, [&](FmChip* chip, int16_t* buffer, int count) {
          const auto at = static_cast<size_t>(buffer - base);
          if (count > 10000 || coin() % 3 != 0) {
            fmChipAdvance(chip, count);
            advanced += count;
            return;
          }
          fmChipRender(chip, buffer, count);
          for (int n = 0; n < count; ++n)
            wrong += buffer[n] != expected[at + static_cast<size_t>(n)];
        });
      }
      EXPECT_EQ(std::memcmp(moved, plain, sizeof(FmChip)), 0) << c.what << ", seed " << seed;
      EXPECT_EQ(wrong, 0) << c.what << ", seed " << seed;
      EXPECT_GT(advanced, c.length / 3) << c.what << ", seed " << seed;
      int sounding = 0;
      for (int16_t s : expected) sounding += s != 0;
      EXPECT_GT(sounding, c.length / 10) << c.what << ", seed " << seed << " is heard";
      fmChipDestroy(plain);
      fmChipDestroy(moved);
    }
  }
}

// Advances of a few samples, and none, each against a render of as many.
TEST(Advance, ShortAdvancesAndNone) {
  const auto program = randomProgram(77, 5000);
  for (int count : {-3, 0, 1, 2, 3, 4, 257}) {
    FmChip* plain = fmChipCreate(3600000, 44100);
    FmChip* moved = fmChipCreate(3600000, 44100);
    std::vector<int16_t> ignored(5000);
    chipprograms::play(plain, program, 3000, 882);
    chipprograms::play(moved, program, 3000, 882);
    if (count > 0) fmChipRender(plain, ignored.data(), count);
    fmChipAdvance(moved, count);
    EXPECT_EQ(std::memcmp(moved, plain, sizeof(FmChip)), 0) << count << " samples";
    fmChipDestroy(plain);
    fmChipDestroy(moved);
  }
}

}  // namespace
