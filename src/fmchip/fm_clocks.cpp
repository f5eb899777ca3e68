// The chip's time bases: the tremolo and vibrato oscillators, the envelope
// generator, the phase generator and the noise register. fmRender steps
// the oscillators before it computes a sample and the other three after.
#include "fm_state.h"
#include "fm_tables.h"

// This sample's tremolo attenuation (0..26) and vibratoTable column (0..15).
int32_t tremoloLevel;
int32_t vibratoIndex;

/*
** The tremolo phase wraps at 210 << 24, the length of tremoloTable. A sum
** above 0xD1FFFFFF is pulled back by 210 << 24 (adding 0x2E000000 modulo
** 2^32); that leaves it at most 0x2DFFFFFF, and any other sum is at most
** 0xD1FFFFFF, so the index t >> 24 is always 0..209 whatever the step.
** A shallow tremolo is a quarter of the deep one.
*/
void fmStepLfos(FmChip* chip) {
  uint32_t t = chip->tremoloPhase + chip->tremoloStep;
  if (t > 0xD1FFFFFFu) t += 0x2E000000u;
  chip->tremoloPhase = t;
  int32_t level = tremoloTable[t >> 24];
  if (chip->tremoloDeep == 0) level >>= 2;
  tremoloLevel = level;

  chip->vibratoPhase += chip->vibratoStep;
  vibratoIndex = static_cast<int32_t>(((chip->vibratoPhase >> 24) & 7) | chip->vibratoDeep);
}

// The envelope increment for this tick, or -1 when the gate keeps the
// operator still: a phase of gate shift s moves on every 2^s-th tick only.
static inline int gatedIncrement(uint32_t tick, uint8_t shift, uint8_t row) {
  if (tick & ((1u << shift) - 1)) return -1;
  return envStepTable[row + ((tick >> shift) & 7)];
}

/*
** One envelope step of one operator on envelope tick `tick`. The attack
** removes inc/8 of the remaining attenuation, rounded away from zero (the
** floor of a negative product), so it always ends once its row gives a
** nonzero increment. Decay has no upper clamp: it starts at 0 and stops at
** sustainLevel (at most 496) with increments of at most 4. Sustain without
** hold falls at the release rate but stays in the sustain phase at 511;
** release turns the operator off once it would pass 510.
*/
static inline void stepEnvelope(FmOperator* op, uint32_t tick) {
  int inc;
  switch (op->envPhase) {
    case fmEnvAttack: {
      if ((inc = gatedIncrement(tick, op->attackShift, op->attackRow)) < 0) return;
      int32_t level = op->envLevel + ((~op->envLevel * inc) >> 3);
      if (level <= 0) {
        op->envLevel = 0;
        op->envPhase = fmEnvDecay;
      } else {
        op->envLevel = level;
      }
      return;
    }
    case fmEnvDecay:
      if ((inc = gatedIncrement(tick, op->decayShift, op->decayRow)) < 0) return;
      op->envLevel += inc;
      if (static_cast<uint32_t>(op->envLevel) >= op->sustainLevel) op->envPhase = fmEnvSustain;
      return;
    case fmEnvSustain: {
      if (op->sustainHold) return;
      if ((inc = gatedIncrement(tick, op->releaseShift, op->releaseRow)) < 0) return;
      int32_t level = op->envLevel + inc;
      op->envLevel = level <= 510 ? level : 511;
      return;
    }
    case fmEnvRelease: {
      if ((inc = gatedIncrement(tick, op->releaseShift, op->releaseRow)) < 0) return;
      int32_t level = op->envLevel + inc;
      if (level <= 510) {
        op->envLevel = level;
      } else {
        op->envLevel = 511;
        op->envPhase = fmEnvOff;
      }
      return;
    }
    default:
      return;
  }
}

/*
** The envelope clock runs once per chip sample: envClock gathers
** envClockStep (chip samples per output sample, 16.16) every output sample
** and each whole period passed is one envelope tick, so an output sample
** holds zero, one or more ticks. envTick is incremented before the
** operators see it, so the first tick after a reset is tick 1.
*/
void fmClockEnvelopes(FmChip* chip) {
  chip->envClock += chip->envClockStep;
  while (chip->envClock >= chip->envClockPeriod) {
    chip->envClock -= chip->envClockPeriod;
    uint32_t tick = ++chip->envTick;
    for (FmChannel& channel : chip->channels) {
      stepEnvelope(&channel.ops[0], tick);
      stepEnvelope(&channel.ops[1], tick);
    }
  }
}

/*
** Vibrato moves the channel's F-number by a small signed offset from
** vibratoTable and recomputes the step from the moved word; a carry out of
** the F-number lands in the block, and only three block bits are kept. The
** stored phaseStep is the same computation with offset 0, so it serves
** whenever the offset is 0 or the operator has no vibrato. The offset
** depends only on the channel, so it is looked up once for both operators.
*/
void fmAdvancePhases(FmChip* chip) {
  const int vibratoColumn = vibratoIndex;
  for (FmChannel& channel : chip->channels) {
    uint32_t word = channel.frequencyWord;
    int32_t offset = vibratoTable[((word >> 7) & 7) * 16 + vibratoColumn];
    uint32_t movedStep = 0;
    if (offset != 0) {
      uint32_t moved = word + static_cast<uint32_t>(offset);
      movedStep = chip->fnumStepTable[moved & 1023] >> (7 - ((moved >> 10) & 7));
    }
    for (FmOperator& op : channel.ops) {
      if (op.vibratoOn && offset != 0) op.phase += op.multiple * movedStep;
      else op.phase += op.phaseStep;
    }
  }
}

/*
** The noise register is a 23-bit shift register clocked once per chip
** sample: noisePhase gathers noiseStep (16.16) and each whole unit is one
** shift. Only bit 0 is heard, by the rhythm section.
*/
void fmStepNoise(FmChip* chip) {
  chip->noisePhase += chip->noiseStep;
  uint32_t shifts = chip->noisePhase >> 16;
  chip->noisePhase &= 0xFFFF;
  uint32_t shifter = chip->noiseShifter;
  for (; shifts != 0; --shifts) {
    if (shifter & 1) shifter ^= 0x800302;
    shifter >>= 1;
  }
  chip->noiseShifter = shifter;
}
