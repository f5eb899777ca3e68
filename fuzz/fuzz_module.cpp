// Any bytes as a module file, through everything a user's file goes through:
// the info summary and the module check; for a module that passes the check,
// playback across many lines, patterns and jumps with samples rendered
// between the ticks, a block through the render clock, and the song length.
#include <cstdint>
#include <cstring>
#include <vector>

#include "driver.h"
#include "fmchip.h"
#include "kobinfo.h"
#include "player.h"

namespace {

// One chip for the whole run, as in the player; each input resets it.
const bool chipCreated = [] { return sessionCreateChip(); }();

// Enough ticks to cross several patterns even at a slow speed, with one
// sample rendered after each so that every write reaches sample generation.
constexpr int ticksPerInput = 4096;
constexpr int64_t lengthLimitSamples = int64_t{10} * 60 * outputSampleRate;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!chipCreated || size > moduleMaxBytes) return 0;
  std::vector<uint8_t> image(size + 2, 0);
  if (size) std::memcpy(image.data(), data, size);
  uint32_t length = static_cast<uint32_t>(size);

  (void)kobSummarize(image.data(), length);
  if (playerCheckModule(image.data(), length)) return 0;

  sessionStart(image.data(), length);
  int16_t sample = 0;
  for (int t = 0; t < ticksPerInput; ++t) {
    playerTick();
    fmRender(chipIndex, &sample, 1);
  }
  uint8_t block[4096];
  renderBlock(block, sizeof block);
  playerStop();

  (void)playerSongLength(image.data(), length, lengthLimitSamples);
  return 0;
}
