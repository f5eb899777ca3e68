// The status port and the two timers: a status read counts as one timer
// tick, an overflow reported by the host raises a timer flag (and, for timer
// 1 in CSM mode, keys every channel on and off), and the hooks a host sets.
#include "fm_state.h"

/*
** The timers have no time base of their own. A host that polls the status
** port drives them with its reads: a started timer's countdown (20 periods'
** worth of reads) drops by one per read, and the read that finds it at 0
** reloads it from the period in force then and raises the timer's flag.
*/
static void tickTimer(FmChip* chip, int n, uint8_t flag) {
  if (!chip->timerRunning[n]) return;
  if (chip->timerCountdown[n] != 0) {
    --chip->timerCountdown[n];
    return;
  }
  chip->timerCountdown[n] = 20 * chip->timerPeriod[n];
  fmRaiseStatus(chip, flag);
}

int fmChipReadPort(FmChip* chip, int port) {
  if (port & 1) return 0xFF;
  tickTimer(chip, 0, 0x40);
  tickTimer(chip, 1, 0x20);
  // Masked flags are held but read as 0; bits 1 and 2 always read 1.
  return (chip->status & (chip->statusMask | 0x80)) | 0x06;
}

int fmReadPort(int index, int port) {
  FmChip* chip = fmTableChip(index);
  return chip == nullptr ? 0 : fmChipReadPort(chip, port);
}

/*
** CSM mode: a timer 1 overflow keys every operator on and straight off
** again with the CSM key source, with no envelope tick in between. An
** operator no other source holds restarts at phase 0 and goes to release
** from the level it had; one held by a note or a drum key is untouched.
*/
int fmChipTimerExpired(FmChip* chip, int timer) {
  if (timer != 0) {
    fmRaiseStatus(chip, 0x20);
    return chip->status >> 7;
  }
  fmRaiseStatus(chip, 0x40);
  if (chip->modeBits & 0x80) {
    if (chip->writeHandler) chip->writeHandler(chip->writeParam, 0);
    for (FmChannel& channel : chip->channels) {
      fmKeyOn(&channel.ops[0], fmKeyCsm);
      fmKeyOn(&channel.ops[1], fmKeyCsm);
      fmKeyOff(&channel.ops[0], fmKeyCsm);
      fmKeyOff(&channel.ops[1], fmKeyCsm);
    }
  }
  return chip->status >> 7;
}

int fmTimerExpired(int index, int timer) {
  FmChip* chip = fmTableChip(index);
  return chip == nullptr ? 0 : fmChipTimerExpired(chip, timer);
}

void fmChipSetTimerHandler(FmChip* chip, FmTimerHandler handler, int param) {
  chip->timerHandler = handler;
  chip->timerParam = param;
}

void fmChipSetIrqHandler(FmChip* chip, FmIrqHandler handler, int param) {
  chip->irqHandler = handler;
  chip->irqParam = param;
}

void fmChipSetWriteHandler(FmChip* chip, FmWriteHandler handler, int param) {
  chip->writeHandler = handler;
  chip->writeParam = param;
}

int fmSetTimerCallback(int index, FmTimerHandler handler, int param) {
  FmChip* chip = fmTableChip(index);
  if (chip == nullptr) return -1;
  fmChipSetTimerHandler(chip, handler, param);
  return 0;
}

int fmSetIrqCallback(int index, FmIrqHandler handler, int param) {
  FmChip* chip = fmTableChip(index);
  if (chip == nullptr) return -1;
  fmChipSetIrqHandler(chip, handler, param);
  return 0;
}

int fmSetWriteCallback(int index, FmWriteHandler handler, int param) {
  FmChip* chip = fmTableChip(index);
  if (chip == nullptr) return -1;
  fmChipSetWriteHandler(chip, handler, param);
  return 0;
}
