// The chip's clock steps for one operator or one chip, inline so that the
// testing library's whole-chip steps and the per-sample loop of fmRender
// share one definition of each rule.
#pragma once

#include "fm_state.h"
#include "fm_tables.h"

#include <array>
#include <initializer_list>

// The per-sample steps are small and run for every operator of every
// sample; left to itself the compiler stops inlining them part-way through
// the sample loop, so they insist.
#if defined(__GNUC__)
#define FM_INLINE [[gnu::always_inline]] inline
#else
#define FM_INLINE inline
#endif

/*
** The tremolo phase wraps at 210 << 24, the length of tremoloTable. A sum
** above 0xD1FFFFFF is pulled back by 210 << 24 (adding 0x2E000000 modulo
** 2^32); that leaves it at most 0x2DFFFFFF, and any other sum is at most
** 0xD1FFFFFF, so the index t >> 24 is always 0..209 whatever the step.
** A shallow tremolo is a quarter of the deep one. The vibrato column is
** the step (0..7) plus 8 for the deep half of a vibratoTable row.
*/
FM_INLINE FmLfoValues fmClockLfos(FmChip* chip) {
  uint32_t t = chip->tremoloPhase + chip->tremoloStep;
  if (t > 0xD1FFFFFFu) t += 0x2E000000u;
  chip->tremoloPhase = t;
  int32_t level = tremoloTable[t >> 24];
  if (chip->tremoloDeep == 0) level >>= 2;

  chip->vibratoPhase += chip->vibratoStep;
  const int32_t column = static_cast<int32_t>(((chip->vibratoPhase >> 24) & 7) | chip->vibratoDeep);
  return {static_cast<uint32_t>(level), column};
}

/*
** The envelope clock runs once per chip sample: envClock gathers
** envClockStep (chip samples per output sample, 16.16) every output sample
** and each whole period passed is one envelope tick, so an output sample
** holds zero, one or more ticks. Returns how many; the caller numbers them
** from envTick + 1, because the tick counter moves before the operators
** see it (the first tick after a reset is tick 1).
*/
FM_INLINE uint32_t fmClockTicks(FmChip* chip) {
  uint32_t ticks = 0;
  chip->envClock += chip->envClockStep;
  while (chip->envClock >= chip->envClockPeriod) {
    chip->envClock -= chip->envClockPeriod;
    ++ticks;
  }
  return ticks;
}

/*
** One envelope step of one operator on envelope tick `tick`. A phase whose
** gate shift is s moves on every 2^s-th tick only, by the increment its row
** of envStepTable gives in the column the tick selects. The attack removes
** inc/8 of the remaining attenuation, rounded away from zero (the floor of
** a negative product), so it always ends once its row gives a nonzero
** increment. Decay has no upper clamp: it starts at 0 and stops at
** sustainLevel (at most 496) with increments of at most 4. Sustain without
** hold falls at the release rate but stays in the sustain phase at 511;
** release turns the operator off once it would pass 510. A held sustain
** and an operator that is off do nothing at all.
**
** fmEnvelopeGate gives the gate shift and row of the operator's phase, or
** false when the phase does nothing on any tick; fmEnvelopeApply is the
** step of a tick that passed the gate, with the increment it selects.
*/
FM_INLINE bool fmEnvelopeGate(const FmOperator& op, uint32_t& shift, uint32_t& row) {
  switch (op.envPhase) {
    case fmEnvAttack:
      shift = op.attackShift;
      row = op.attackRow;
      return true;
    case fmEnvDecay:
      shift = op.decayShift;
      row = op.decayRow;
      return true;
    case fmEnvSustain:
      if (op.sustainHold) return false;
      [[fallthrough]];
    case fmEnvRelease:
      shift = op.releaseShift;
      row = op.releaseRow;
      return true;
    default:
      return false;
  }
}

FM_INLINE void fmEnvelopeApply(FmOperator& op, int32_t inc) {
  int32_t level;
  switch (op.envPhase) {
    case fmEnvAttack:
      level = op.envLevel + ((~op.envLevel * inc) >> 3);
      if (level <= 0) {
        op.envLevel = 0;
        op.envPhase = fmEnvDecay;
      } else {
        op.envLevel = level;
      }
      return;
    case fmEnvDecay:
      op.envLevel += inc;
      if (static_cast<uint32_t>(op.envLevel) >= op.sustainLevel) op.envPhase = fmEnvSustain;
      return;
    case fmEnvSustain:
      level = op.envLevel + inc;
      op.envLevel = level <= 510 ? level : 511;
      return;
    default:
      level = op.envLevel + inc;
      if (level <= 510) {
        op.envLevel = level;
      } else {
        op.envLevel = 511;
        op.envPhase = fmEnvOff;
      }
      return;
  }
}

inline void fmStepEnvelope(FmOperator& op, uint32_t tick) {
  uint32_t shift, row;
  if (!fmEnvelopeGate(op, shift, row)) return;
  if (tick & ((1u << shift) - 1)) return;
  fmEnvelopeApply(op, envStepTable[row + ((tick >> shift) & 7)]);
}

/*
** Whether the envelope of an operator can move on any tick: one that is off
** or holds its sustain level stands still until a register write. The test
** reads envPhase (0..4) and sustainHold (0 or 0x20, as its register write
** stores it) as one key and looks it up among the keys that move: release,
** decay and attack with or without hold, and sustain without it. The table
** covers every byte, so no key can read past it.
*/
inline constexpr auto fmMovingEnvelopes = [] {
  std::array<uint8_t, 256> moving{};
  for (uint32_t hold : {0u, 0x20u}) {
    moving[hold | fmEnvRelease] = 1;
    moving[hold | fmEnvDecay] = 1;
    moving[hold | fmEnvAttack] = 1;
  }
  moving[fmEnvSustain] = 1;
  return moving;
}();
static_assert(!fmMovingEnvelopes[fmEnvOff] && !fmMovingEnvelopes[0x20 | fmEnvSustain] &&
              fmMovingEnvelopes[fmEnvSustain] && fmMovingEnvelopes[0x20 | fmEnvRelease]);

FM_INLINE uint32_t fmEnvelopeMoves(const FmOperator& op) {
  return fmMovingEnvelopes[static_cast<uint8_t>(op.envPhase | op.sustainHold)];
}

/*
** Vibrato moves the channel's F-number by a small signed offset from
** vibratoTable and recomputes the step from the moved word; a carry out of
** the F-number lands in the block, and only three block bits are kept. The
** offset and the moved step depend only on the channel, so they are worked
** out once for both operators, whose multiples then scale the step. The
** stored phaseStep is the same computation with offset 0, so it serves
** whenever the offset is 0 or the operator has no vibrato.
*/
struct FmVibrato {
  bool moved;     // the offset is not 0
  uint32_t step;  // the moved step, before the multiple
};

FM_INLINE FmVibrato fmVibratoFor(const FmChip* chip, const FmChannel& channel, int32_t column) {
  uint32_t word = channel.frequencyWord;
  int32_t offset = vibratoTable[((word >> 7) & 7) * 16 + static_cast<uint32_t>(column)];
  if (offset == 0) return {false, 0};
  uint32_t moved = word + static_cast<uint32_t>(offset);
  return {true, chip->fnumStepTable[moved & 1023] >> (7 - ((moved >> 10) & 7))};
}

FM_INLINE uint32_t fmPhaseStep(const FmOperator& op, FmVibrato vibrato) {
  return (op.vibratoOn && vibrato.moved) ? op.multiple * vibrato.step : op.phaseStep;
}

FM_INLINE void fmClockPhase(FmOperator& op, FmVibrato vibrato) {
  op.phase += fmPhaseStep(op, vibrato);
}

/*
** The noise register is a 23-bit shift register clocked once per chip
** sample: noisePhase gathers noiseStep (16.16) and each whole unit is one
** shift. Only bit 0 is heard, by the rhythm section.
*/
FM_INLINE constexpr uint32_t fmNoiseShift(uint32_t shifter) {
  return (shifter >> 1) ^ ((shifter & 1) ? 0x400181u : 0u);
}

/*
** Eight shifts at once. A shift is linear over the bits, and the bits 8
** and up of a register take no part in the next eight feedback decisions,
** so eight shifts of s are s >> 8 combined with eight shifts of s's low
** byte alone, which this table holds.
*/
inline constexpr auto fmNoiseByteShifts = [] {
  std::array<uint32_t, 256> table{};
  for (uint32_t b = 0; b < 256; ++b) {
    uint32_t s = b;
    for (int k = 0; k < 8; ++k) s = fmNoiseShift(s);
    table[b] = s;
  }
  return table;
}();

FM_INLINE uint32_t fmNoiseShifts(uint32_t shifter, uint64_t shifts) {
  for (; shifts >= 8; shifts -= 8) shifter = (shifter >> 8) ^ fmNoiseByteShifts[shifter & 0xFF];
  for (; shifts != 0; --shifts) shifter = fmNoiseShift(shifter);
  return shifter;
}

FM_INLINE void fmClockNoise(FmChip* chip) {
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
