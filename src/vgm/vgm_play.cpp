// Playback of a checked log: the commands in order on one chip, waits as
// rendered samples, the loop taken while repeats remain, and after the last
// pass the chip left running with no more writes.
#include "vgm_internal.h"

#include <algorithm>

namespace {

// The chip's render call takes an int count.
constexpr int64_t renderChunk = int64_t{1} << 20;

void writeRegister(const VgmPlayer* player, uint8_t reg, uint8_t value) {
  fmChipWritePort(player->chip, 0, reg);
  fmChipWritePort(player->chip, 1, value);
}

void renderChip(const VgmPlayer* player, int16_t* buffer, int64_t count) {
  while (count > 0) {
    int64_t run = std::min(count, renderChunk);
    fmChipRender(player->chip, buffer, static_cast<int>(run));
    buffer += run;
    count -= run;
  }
}

// The end of a pass: back to the loop point while repeats remain. A pass
// that stopped at an unknown command does not loop.
void endPass(VgmPlayer* player) {
  const VgmLog& log = *player->log;
  if (log.loopStart != 0 && !log.stats.unknownCommand && player->repeatsLeft != 0) {
    if (player->repeatsLeft > 0) --player->repeatsLeft;
    ++player->loopsTaken;
    player->next = log.loopStart;
  } else {
    player->finished = true;
  }
}

// Runs commands until a wait is pending or no more writes will come. The
// command pass at read time made sure that every command from dataStart
// (and from the loop point) up to commandsEnd lies whole inside the data.
void advance(VgmPlayer* player) {
  const VgmLog& log = *player->log;
  const std::vector<uint8_t>& b = log.bytes;
  while (player->waitLeft == 0 && !player->finished) {
    size_t at = player->next;
    if (at >= log.commandsEnd) {
      endPass(player);
      continue;
    }
    uint8_t command = b[at];
    if (command == vgmCmdWrite) writeRegister(player, b[at + 1], b[at + 2]);
    int32_t wait = vgmWaitSamples(b, at);
    if (wait > 0) player->waitLeft = static_cast<uint32_t>(wait);
    player->next = at + vgmCommandLength(b, at, log.dataEnd);
  }
}

}  // namespace

void vgmStart(VgmPlayer* player, const VgmLog* log, FmChip* chip, int repeats) {
  *player = VgmPlayer{};
  player->log = log;
  player->chip = chip;
  player->next = log->dataStart;
  player->repeatsLeft = repeats < 0 ? -1 : repeats;
  fmChipReset(chip);
}

void vgmRender(VgmPlayer* player, int16_t* buffer, int64_t count) {
  while (count > 0) {
    advance(player);
    int64_t run = player->finished ? count : std::min<int64_t>(count, player->waitLeft);
    renderChip(player, buffer, run);
    if (!player->finished) player->waitLeft -= static_cast<uint32_t>(run);
    buffer += run;
    count -= run;
    player->position += run;
  }
}

int64_t vgmDuration(const VgmLog& log, int repeats) {
  bool loops = log.loopStart != 0 && !log.stats.unknownCommand;
  if (!loops) return log.totalSamples;
  if (repeats < 0) return -1;
  return int64_t{log.totalSamples} + int64_t{repeats} * log.loopSamples;
}
