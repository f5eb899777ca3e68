// Chips on threads: chips made and rendered on several threads at once each
// give exactly the samples they give alone, and the shared tables the first
// of them builds are the same for all.
#include "chip_programs.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

using chipprograms::play;
using chipprograms::randomProgram;

constexpr int length = 3 * 44100;

struct Job {
  int clock, rate, block;
  uint32_t seed;
};

std::vector<int16_t> renderJob(const Job& job,
                               const std::vector<chipprograms::TimedWrite>& program) {
  FmChip* chip = fmChipCreate(job.clock, job.rate);
  if (chip == nullptr) return {};
  std::vector<int16_t> out = play(chip, program, length, job.block);
  fmChipDestroy(chip);
  return out;
}

/*
** Each thread makes its chip (the first chips of the process, so the
** shared tables are built while the other thread asks for them too),
** renders its program and frees the chip. The solo renders come after,
** one at a time on this thread.
*/
TEST(ChipThreads, ChipsOnTwoThreadsRenderAsAlone) {
  const Job jobs[2] = {{3600000, 44100, 1, 21}, {3579545, 48000, 882, 22}};
  std::vector<chipprograms::TimedWrite> programs[2] = {randomProgram(jobs[0].seed, length),
                                                       randomProgram(jobs[1].seed, length)};
  std::vector<int16_t> together[2];
  for (int round = 0; round < 2; ++round) {
    std::thread first([&] { together[0] = renderJob(jobs[0], programs[0]); });
    std::thread second([&] { together[1] = renderJob(jobs[1], programs[1]); });
    first.join();
    second.join();
    for (int k = 0; k < 2; ++k) {
      const std::vector<int16_t> alone = renderJob(jobs[k], programs[k]);
      ASSERT_EQ(alone.size(), static_cast<size_t>(length));
      int differing = 0;
      for (int n = 0; n < length; ++n)
        differing += together[k][static_cast<size_t>(n)] != alone[static_cast<size_t>(n)];
      EXPECT_EQ(differing, 0) << "round " << round << ", chip " << k;
    }
  }
  EXPECT_NE(together[0], together[1]);
}

}  // namespace
