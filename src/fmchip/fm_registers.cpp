// The register file: the two write ports and the decoder that turns each
// register write into the fields of the chip's records, with the key rules
// and the status flag rules that several writes (and the timers) share.
#include "fm_state.h"
#include "fm_tables.h"

/*
** The chip keeps no image of its registers. Each write is decoded at once
** and every value that depends on it (phase steps, total levels, envelope
** rate parameters, key codes) is recomputed on the spot, so the per-sample
** loop reads ready-made fields and never decodes a register. Only modeBits,
** rhythmBits and frequencyWord are held in register form. A derived value is
** recomputed only when one of its inputs changes.
*/

void fmKeyOn(FmOperator* op, uint32_t source) {
  if (op->keyFlags == 0) {
    op->phase = 0;
    op->envPhase = fmEnvAttack;  // from the current level, not from silence
  }
  op->keyFlags |= source;
}

void fmKeyOff(FmOperator* op, uint32_t source) {
  if (op->keyFlags == 0) return;
  op->keyFlags &= ~source;
  if (op->keyFlags == 0 && op->envPhase >= fmEnvSustain) op->envPhase = fmEnvRelease;
}

/*
** The interrupt request (status bit 7) follows the flags that statusMask
** lets through: raising flags can only raise it, clearing flags can only
** lower it, and the hook hears each change exactly once. statusMask never
** holds bit 7.
*/
void fmRaiseStatus(FmChip* chip, uint8_t flags) {
  chip->status |= flags;
  if (!(chip->status & 0x80) && (chip->status & chip->statusMask)) {
    chip->status |= 0x80;
    if (chip->irqHandler) chip->irqHandler(chip->irqParam, 1);
  }
}

void fmClearStatus(FmChip* chip, uint8_t flags) {
  chip->status &= static_cast<uint8_t>(~flags);
  if ((chip->status & 0x80) && !(chip->status & chip->statusMask)) {
    chip->status &= 0x7F;
    if (chip->irqHandler) chip->irqHandler(chip->irqParam, 0);
  }
}

// 0 for rate 0, else 16 + 4 * rate: the envelope rate tables' index base.
static int32_t rateIndex(int rate) { return rate == 0 ? 0 : 16 + 4 * rate; }

/*
** A rate index plus the key-scale offset picks an envelope gate shift and an
** increment row. The attack alone is bounded: past index 77 it takes the row
** of 8s, which completes the attack on its next envelope step. Decay and
** release indices stay within the tables (at most 76 + 15).
*/
static void refreshAttack(FmOperator* op) {
  int i = op->attackIndex + op->rateScaleOffset;
  if (i > 77) {
    op->attackShift = 0;
    op->attackRow = 104;
  } else {
    op->attackShift = rateGateTable[i];
    op->attackRow = rateRowTable[i];
  }
}

static void refreshDecay(FmOperator* op) {
  int i = op->decayIndex + op->rateScaleOffset;
  op->decayShift = rateGateTable[i];
  op->decayRow = rateRowTable[i];
}

static void refreshRelease(FmOperator* op) {
  int i = op->releaseIndex + op->rateScaleOffset;
  op->releaseShift = rateGateTable[i];
  op->releaseRow = rateRowTable[i];
}

static void updateRateOffset(FmOperator* op, const FmChannel* channel) {
  uint8_t offset = static_cast<uint8_t>(channel->keyCode >> op->rateScaleShift);
  if (offset == op->rateScaleOffset) return;
  op->rateScaleOffset = offset;
  refreshAttack(op);
  refreshDecay(op);
  refreshRelease(op);
}

static void updateLevelTotal(FmOperator* op, const FmChannel* channel) {
  op->levelTotal =
      op->levelBase + static_cast<int32_t>(channel->levelScaleBase >> op->levelScaleShift);
}

// Runs after frequencyWord changed: everything derived from it follows.
static void refreshFrequency(const FmChip* chip, FmChannel* channel) {
  uint32_t fnum = channel->frequencyWord & 0x3FF;
  uint32_t block = channel->frequencyWord >> 10;
  uint32_t keyBit = (chip->modeBits & 0x40) ? (fnum >> 8) & 1 : (fnum >> 9) & 1;
  channel->levelScaleBase = keyScaleLevelTable[channel->frequencyWord >> 6];
  channel->baseStep = chip->fnumStepTable[fnum] >> (7 - block);
  channel->keyCode = static_cast<uint8_t>(block * 2 + keyBit);
  for (FmOperator& op : channel->ops) {
    updateLevelTotal(&op, channel);
    op.phaseStep = op.multiple * channel->baseStep;
    updateRateOffset(&op, channel);
  }
}

static void setFrequencyWord(const FmChip* chip, FmChannel* channel, uint32_t word) {
  if (word == channel->frequencyWord) return;
  channel->frequencyWord = word;
  refreshFrequency(chip, channel);
}

/*
** Register 4. With bit 7 set it only resets the interrupt: both timer flags
** and the request drop. Otherwise it sets the start bits, clears the flags
** its bits 6 and 5 name (judged against the old mask), installs the new
** mask, re-judges the request against it, and (re)loads each started
** timer's countdown, telling the timer hook the period in seconds.
*/
static void writeTimerControl(FmChip* chip, int value) {
  if (value & 0x80) {
    bool requestWasRaised = (chip->status & 0x80) != 0;
    chip->status = 0;
    if (requestWasRaised && chip->irqHandler) chip->irqHandler(chip->irqParam, 0);
    return;
  }
  chip->timerRunning[0] = value & 1;
  chip->timerRunning[1] = (value >> 1) & 1;
  fmClearStatus(chip, value & 0x78);
  chip->statusMask = ~value & 0x78;
  fmRaiseStatus(chip, 0);
  fmClearStatus(chip, 0);
  for (int n = 0; n < 2; ++n) {
    if (!chip->timerRunning[n]) continue;
    chip->timerCountdown[n] = 20 * chip->timerPeriod[n];
    if (chip->timerHandler) {
      // The parameter wraps rather than overflows for a host's extreme value.
      int32_t param = static_cast<int32_t>(static_cast<uint32_t>(chip->timerParam) + n);
      chip->timerHandler(param, chip->timerPeriod[n] * chip->timerUnit);
    }
  }
}

static void writeChipControl(FmChip* chip, int reg, int value) {
  switch (reg) {
    case 0x01:
      if (chip->waveSelectCapable & 1) chip->waveSelectOn = value & 0x20;
      break;
    case 0x02:
      chip->timerPeriod[0] = (256 - value) * 4;
      break;
    case 0x03:
      chip->timerPeriod[1] = (256 - value) * 16;
      break;
    case 0x04:
      writeTimerControl(chip, value);
      break;
    case 0x08:
      // Note select reaches a channel's keyCode at its next frequency change.
      chip->modeBits = static_cast<uint8_t>(value);
      break;
    default:
      break;
  }
}

static void writeOperator(FmChip* chip, int group, int slot, int value) {
  FmChannel* channel = &chip->channels[slot / 2];
  FmOperator* op = &channel->ops[slot % 2];
  switch (group) {
    case 0x20:
      op->multiple = multipleTable[value & 0x0F];
      op->rateScaleShift = (value & 0x10) ? 0 : 2;
      op->sustainHold = value & 0x20;
      op->vibratoOn = value & 0x40;
      op->tremoloMask = (value & 0x80) ? ~0u : 0u;
      op->phaseStep = op->multiple * channel->baseStep;
      updateRateOffset(op, channel);
      break;
    case 0x40: {
      int ksl = value >> 6;
      op->levelScaleShift = static_cast<uint8_t>(ksl == 0 ? 31 : 3 - ksl);
      op->levelBase = (value & 0x3F) * 4;
      updateLevelTotal(op, channel);
      break;
    }
    case 0x60:
      op->attackIndex = rateIndex(value >> 4);
      refreshAttack(op);
      op->decayIndex = rateIndex(value & 0x0F);
      refreshDecay(op);
      break;
    case 0x80:
      op->sustainLevel = sustainLevelTable[value >> 4];
      op->releaseIndex = rateIndex(value & 0x0F);
      refreshRelease(op);
      break;
    case 0xE0:
      // With waveform select off the value is dropped, not kept for later.
      if (chip->waveSelectOn) op->waveOffset = static_cast<uint32_t>(value & 3) * 1024;
      break;
    default:
      break;
  }
}

// Register 0xB0 + channel: the key bit acts on every write, before the new
// frequency is applied.
static void writeKeyBlock(FmChip* chip, FmChannel* channel, int value) {
  uint32_t word = (static_cast<uint32_t>(value & 0x1F) << 8) | (channel->frequencyWord & 0xFF);
  for (FmOperator& op : channel->ops) {
    if (value & 0x20)
      fmKeyOn(&op, fmKeyChannel);
    else
      fmKeyOff(&op, fmKeyChannel);
  }
  setFrequencyWord(chip, channel, word);
}

/*
** Register 0xBD. In rhythm mode each drum key bit holds its operators with
** the rhythm key source, in the order bass drum (channel 6, both
** operators), hi-hat (7/first), snare (7/second), tom-tom (8/first),
** cymbal (8/second). Out of rhythm mode the drum bits are stored but key
** nothing, and the rhythm source lets go of all six operators.
*/
static void writeRhythm(FmChip* chip, int value) {
  chip->tremoloDeep = value & 0x80;
  chip->vibratoDeep = (value & 0x40) ? 8 : 0;
  chip->rhythmBits = value & 0x3F;
  FmOperator* drums[6] = {
      &chip->channels[6].ops[0], &chip->channels[6].ops[1], &chip->channels[7].ops[0],
      &chip->channels[7].ops[1], &chip->channels[8].ops[0], &chip->channels[8].ops[1],
  };
  if (!(value & 0x20)) {
    for (FmOperator* op : drums) fmKeyOff(op, fmKeyRhythm);
    return;
  }
  const int keyBits[6] = {0x10, 0x10, 0x01, 0x08, 0x04, 0x02};
  for (int i = 0; i < 6; ++i) {
    if (value & keyBits[i])
      fmKeyOn(drums[i], fmKeyRhythm);
    else
      fmKeyOff(drums[i], fmKeyRhythm);
  }
}

// Registers 0xC0 and 0xD0 + channel: feedback and connection of ops[0].
static void writeConnection(FmChannel* channel, int value) {
  FmOperator* op = &channel->ops[0];
  int feedback = (value >> 1) & 7;
  op->feedbackShift = static_cast<uint8_t>(feedback == 0 ? 0 : feedback + 7);
  op->feedbackFactor = feedback == 0 ? 0 : 1u << op->feedbackShift;
  op->additive = value & 1;
}

/*
** The register number is decoded by its top three bits. Operator groups
** map their low five bits through slotIndexMap; channel groups take the
** channel from the low four bits, which is why 0xD0..0xD8 repeat
** 0xC0..0xC8. Anything that names no register, operator or channel is
** ignored and leaves the chip unchanged.
*/
void fmWriteRegister(FmChip* chip, int reg, int value) {
  reg &= 0xFF;
  value &= 0xFF;
  int group = reg & 0xE0;
  switch (group) {
    case 0x00:
      writeChipControl(chip, reg, value);
      return;
    case 0x20:
    case 0x40:
    case 0x60:
    case 0x80:
    case 0xE0: {
      int slot = slotIndexMap[reg & 0x1F];
      if (slot >= 0) writeOperator(chip, group, slot, value);
      return;
    }
    case 0xA0: {
      if (reg == 0xBD) {
        writeRhythm(chip, value);
        return;
      }
      int ch = reg & 0x0F;
      if (ch > 8) return;
      FmChannel* channel = &chip->channels[ch];
      if (reg & 0x10)
        writeKeyBlock(chip, channel, value);
      else
        setFrequencyWord(chip, channel,
                         (channel->frequencyWord & 0x1F00) | static_cast<uint32_t>(value));
      return;
    }
    case 0xC0: {
      int ch = reg & 0x0F;
      if (ch <= 8) writeConnection(&chip->channels[ch], value);
      return;
    }
    default:
      return;
  }
}

int fmChipWritePort(FmChip* chip, int port, int value) {
  if (port & 1) {
    if (chip->writeHandler) chip->writeHandler(chip->writeParam, 0);
    fmWriteRegister(chip, chip->addressLatch, value & 0xFF);
  } else {
    chip->addressLatch = static_cast<uint8_t>(value & 0xFF);
  }
  return chip->status >> 7;
}

int fmWritePort(int index, int port, int value) {
  FmChip* chip = fmTableChip(index);
  return chip == nullptr ? 0 : fmChipWritePort(chip, port, value);
}
