// Playing a checked log: the commands in order on one chip, waits as runs
// of samples for the caller to render, the loop taken while the repeat
// count allows, and after the last pass no more writes.
#include "vgm_internal.h"

#include <algorithm>

namespace {

// The end of a pass: back to the loop point while repeats remain. A pass
// that stopped at an unknown command does not loop.
void endPass(VgmPlayer* player, const VgmLog& log, int repeat) {
  if (vgmLoops(log) && (repeat < 0 || player->loopsTaken < repeat)) {
    ++player->loopsTaken;
    player->next = log.loopStart;
  } else {
    player->finished = true;
  }
}

}  // namespace

void vgmPlayerStart(VgmPlayer* player, const VgmLog& log) {
  *player = VgmPlayer{};
  player->next = log.dataStart;
}

/*
** The command pass at read time made sure that every command from dataStart
** (and from the loop point) up to commandsEnd lies whole inside the data.
*/
int64_t vgmPlayerRunCommands(VgmPlayer* player, const VgmLog& log, FmChip* chip, int repeat,
                             int64_t limit) {
  const std::vector<uint8_t>& b = log.bytes;
  while (player->waitLeft == 0 && !player->finished) {
    size_t at = player->next;
    if (at >= log.commandsEnd) {
      endPass(player, log, repeat);
      continue;
    }
    if (b[at] == vgmCmdWrite) {
      fmChipWritePort(chip, 0, b[at + 1]);
      fmChipWritePort(chip, 1, b[at + 2]);
    }
    int32_t wait = vgmWaitSamples(b, at);
    if (wait > 0) player->waitLeft = static_cast<uint32_t>(wait);
    player->next = at + vgmCommandLength(b, at, log.dataEnd);
  }
  return player->finished ? limit : std::min<int64_t>(limit, player->waitLeft);
}

void vgmPlayerWaited(VgmPlayer* player, int64_t samples) {
  if (!player->finished) player->waitLeft -= static_cast<uint32_t>(samples);
}

bool vgmPlayerFits(const VgmPlayer& player, const VgmLog& log, int repeat) {
  if (!vgmLoops(log)) return true;
  if (player.finished) return player.loopsTaken == repeat;
  return repeat < 0 || player.loopsTaken <= repeat;
}

bool vgmLoops(const VgmLog& log) { return log.loopStart != 0 && !log.stats.unknownCommand; }

int64_t vgmDuration(const VgmLog& log, int repeats) {
  if (!vgmLoops(log)) return log.totalSamples;
  if (repeats < 0) return -1;
  return int64_t{log.totalSamples} + int64_t{repeats} * log.loopSamples;
}
