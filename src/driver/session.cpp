// The program's playback session: the table's one chip, the render clock's
// count and the player's start, in the order every program uses them.
#include "driver.h"
#include "fmchip.h"
#include "player.h"

bool sessionCreateChip() {
  bool made = fmCreateChips(1, chipClockHz, outputSampleRate) == 0;
  chipIndex = 0;
  if (made) fmResetChip(chipIndex);
  return made;
}

/*
** A playback under way is stopped first: playerStop waits for the block
** that may be rendering, after which no block touches the chip, so that it
** can be reset here. The start sets the render clock's count back to 0 with
** the rest of the song.
*/
void sessionStart(const uint8_t* image, uint32_t length) {
  if (playerIsPlaying()) playerStop();
  fmResetChip(chipIndex);
  playerStart(image, length);
}

bool sessionOpen(const uint8_t* image, uint32_t length) {
  if (!sessionCreateChip()) return false;
  sessionStart(image, length);
  return true;
}

void sessionClose() {
  if (playerIsPlaying()) playerStop();
  fmDestroyChips();
}
