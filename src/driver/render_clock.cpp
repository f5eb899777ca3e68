// The render clock: the one place where the sequencer's time and the audio's
// time meet. Each block is 2048 samples from the chip, one at a time, with a
// sequencer tick before every samplesPerTick-th sample, so ticks fall on exact
// sample positions however the output is cut into blocks.
#include <bit>
#include <cstring>

#include "driver.h"
#include "fmchip.h"
#include "player.h"
#include "status_feed.h"

int16_t blockBuffer[blockSamples];
int32_t samplesSinceTick = 0;
static StatusFeed* statusFeed = nullptr;

// playerStart's raising of `playing` publishes the feed to the audio thread.
void renderClockSetFeed(StatusFeed* feed) { statusFeed = feed; }

static_assert(std::endian::native == std::endian::little,
              "blocks are copied out as little-endian samples");

/*
** While nothing plays the destination is left as it is, and neither the chip
** nor samplesSinceTick is touched: the count carries over from one block of
** playback to the next and only a tick sets it back. The tick comes before
** the sample at the same position, so its register writes are heard from that
** sample on. The whole block, the copy included, lies inside the player's
** block bracket, so playerStop cannot reset the chip (or silence the output
** buffers) while any of it runs.
*/
void renderBlock(uint8_t* destination, int32_t byteCount) {
  if (!playerBeginBlock()) return;
  StatusFeed* feed = statusFeed;
  if (feed) statusFeedBlockBegin(*feed, playerState);
  for (int i = 0; i < blockSamples; ++i) {
    if (samplesSinceTick >= samplesPerTick) {
      samplesSinceTick = 0;
      if (feed) statusFeedBeforeTick(*feed, playerState, i);
      playerState.tickRoutine();
    }
    if (feed) fmRenderMetered(chipIndex, &blockBuffer[i], 1, feed->peaks);
    else fmRender(chipIndex, &blockBuffer[i], 1);
    ++samplesSinceTick;
  }
  if (feed) statusFeedBlockEnd(*feed, playerState, blockBuffer, blockSamples);
  int32_t bytes = byteCount < 0 ? 0 : (byteCount > blockSamples * 2 ? blockSamples * 2 : byteCount);
  if (bytes > 0) std::memcpy(destination, blockBuffer, static_cast<size_t>(bytes));
  playerEndBlock();
}
