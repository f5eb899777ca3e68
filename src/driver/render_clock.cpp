// The program's render clock: the RenderCallback of the wave output, one
// 2048-sample block of the program's song at a time, inside the player's
// block bracket; with the status display's feed set, a metered block that
// also reports the song's place and levels.
#include <bit>
#include <cstring>

#include "driver.h"
#include "player.h"
#include "status_feed.h"

int16_t blockBuffer[blockSamples];
int32_t& samplesSinceTick = playerSong.samplesSinceTick;
static StatusFeed* statusFeed = nullptr;

// playerStart's raising of `playing` publishes the feed to the audio thread.
void renderClockSetFeed(StatusFeed* feed) { statusFeed = feed; }

static_assert(std::endian::native == std::endian::little,
              "blocks are copied out as little-endian samples");

static void feedBeforeTick(void* context, const PlayerState& state, int at) {
  statusFeedBeforeTick(*static_cast<StatusFeed*>(context), state, at);
}

// A block through the chip's metered render, the feed told of each tick
// before it runs and of the block at its end.
static void renderMeteredBlock(StatusFeed& feed) {
  statusFeedBlockBegin(feed, playerSong.state);
  const PlayerSongMeter meter{feed.peaks, feedBeforeTick, &feed};
  playerSongRender(playerSong, blockBuffer, blockSamples, &meter);
  statusFeedBlockEnd(feed, playerSong.state, blockBuffer, blockSamples);
}

/*
** While nothing plays the destination is left as it is, and neither the chip
** nor the song's clock is touched: the count carries over from one block of
** playback to the next and only a tick sets it back. The whole block, the
** copy included, lies inside the player's block bracket, so playerStop
** cannot reset the chip (or silence the output buffers) while any of it runs.
*/
void renderBlock(uint8_t* destination, int32_t byteCount) {
  if (!playerBeginBlock()) return;
  if (StatusFeed* feed = statusFeed)
    renderMeteredBlock(*feed);
  else
    playerSongRender(playerSong, blockBuffer, blockSamples);
  int32_t bytes = byteCount < 0 ? 0 : (byteCount > blockSamples * 2 ? blockSamples * 2 : byteCount);
  if (bytes > 0) std::memcpy(destination, blockBuffer, static_cast<size_t>(bytes));
  playerEndBlock();
}
