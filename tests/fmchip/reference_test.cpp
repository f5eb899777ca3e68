// The randomised comparison of the block sample loop with the plain
// per-sample statement of the chip's rules (fmReferenceRender): random
// register programs at several clocks, output rates and block sizes must
// give the same samples and leave the same chip record.
#include "chip_programs.h"
#include "fm_reference.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using chipprograms::play;
using chipprograms::randomProgram;

struct Setting {
  int clock, rate;
};

// The player's clock and rate, a clock with fewer chip samples than output
// samples (some samples hold no envelope tick), a fast one (several), one
// with hundreds of ticks a sample (more in a block than the envelope's
// multiplication covers), and one whose LFO steps are too large for the
// closed form of the block clocks, so that the sample-by-sample form runs.
const Setting settings[] = {{3600000, 44100},  {3579545, 48000}, {1000000, 48000},
                            {14318180, 22050}, {3600000, 100},   {2000000000, 8000}};
const int blocks[] = {1, 3, 7, 255, 256, 257, 1000, 4410};

int firstDifference(const std::vector<int16_t>& a, const std::vector<int16_t>& b) {
  for (size_t n = 0; n < a.size() && n < b.size(); ++n)
    if (a[n] != b[n]) return static_cast<int>(n);
  return a.size() == b.size() ? -1 : static_cast<int>(std::min(a.size(), b.size()));
}

TEST(ReferenceComparison, RandomProgramsGiveTheReferenceSamplesAndState) {
  constexpr int length = 20000;
  uint32_t seed = 1000;
  for (const Setting& setting : settings) {
    for (int block : blocks) {
      ++seed;
      const auto program = randomProgram(seed, length);
      FmChip* fast = fmChipCreate(setting.clock, setting.rate);
      FmChip* plain = fmChipCreate(setting.clock, setting.rate);
      ASSERT_NE(fast, nullptr);
      ASSERT_NE(plain, nullptr);
      const std::vector<int16_t> expected = play(plain, program, length, block, fmReferenceRender);
      const std::vector<int16_t> got = play(fast, program, length, block);
      EXPECT_EQ(firstDifference(got, expected), -1)
          << "seed " << seed << ", clock " << setting.clock << ", rate " << setting.rate
          << ", block " << block;
      EXPECT_EQ(std::memcmp(fast, plain, sizeof(FmChip)), 0)
          << "final state, seed " << seed << ", clock " << setting.clock << ", block " << block;
      int sounding = 0;
      for (int16_t s : expected) sounding += s != 0;
      EXPECT_GT(sounding, length / 10) << "seed " << seed << " is heard";
      fmChipDestroy(fast);
      fmChipDestroy(plain);
    }
  }
}

// The metered loop gives the same samples and state as well.
TEST(ReferenceComparison, MeteredLoopGivesTheReferenceSamplesAndState) {
  constexpr int length = 20000;
  for (uint32_t seed : {77u, 78u, 79u}) {
    const auto program = randomProgram(seed, length);
    FmChip* fast = fmChipCreate(3600000, 44100);
    FmChip* plain = fmChipCreate(3600000, 44100);
    uint16_t peaks[9] = {};
    auto metered = [&](FmChip* chip, int16_t* buffer, int count) {
      fmChipRenderMetered(chip, buffer, count, peaks);
    };
    const std::vector<int16_t> expected = play(plain, program, length, 882, fmReferenceRender);
    EXPECT_EQ(firstDifference(play(fast, program, length, 882, metered), expected), -1)
        << "seed " << seed;
    EXPECT_EQ(std::memcmp(fast, plain, sizeof(FmChip)), 0) << "seed " << seed;
    fmChipDestroy(fast);
    fmChipDestroy(plain);
  }
}

}  // namespace
