// The program's render clock: the RenderCallback of the wave output, one
// 2048-sample block of the program's song at a time, inside the player's
// block bracket.
#include <bit>
#include <cstring>

#include "driver.h"
#include "player.h"

int16_t blockBuffer[blockSamples];
int32_t& samplesSinceTick = playerSong.samplesSinceTick;

static_assert(std::endian::native == std::endian::little,
              "blocks are copied out as little-endian samples");

/*
** While nothing plays the destination is left as it is, and neither the chip
** nor the song's clock is touched: the count carries over from one block of
** playback to the next and only a tick sets it back. The whole block, the
** copy included, lies inside the player's block bracket, so playerStop
** cannot reset the chip (or silence the output buffers) while any of it runs.
*/
void renderBlock(uint8_t* destination, int32_t byteCount) {
  if (!playerBeginBlock()) return;
  songRender(playerSong, blockBuffer, blockSamples);
  int32_t bytes = byteCount < 0 ? 0 : (byteCount > blockSamples * 2 ? blockSamples * 2 : byteCount);
  if (bytes > 0) std::memcpy(destination, blockBuffer, static_cast<size_t>(bytes));
  playerEndBlock();
}
