// The sample loop works a block at a time: the chip-wide clocks of every
// sample of the block first (LFOs, envelope ticks, noise), then each melodic
// channel, or the rhythm section, heard and clocked over the whole block.
// This header holds what the melodic and the rhythm passes share.
#pragma once

#include "fm_clocks.h"

#include <algorithm>

/*
** Why a block can be split this way: a melodic channel's output and clocks
** read only its own operators and the chip-wide values of the sample (the
** LFO values, the envelope tick numbers and, for the rhythm section, the
** noise bit), and those chip-wide clocks read no operator. So the chip-wide
** clocks can run for the whole block first, and then each channel (the
** rhythm section as one, since it reads channels 7 and 8 together) for the
** whole block, giving the same samples and the same final state as the
** sample-by-sample order. No register write comes inside a call.
*/
inline constexpr int fmBlockMax = 256;

// A run of samples with the same LFO values: the tremolo level changes
// about every fifty samples and the vibrato column every 1024 chip samples.
struct FmBlockSegment {
  int end;           // one past its last sample
  uint32_t tremolo;  // tremolo attenuation (0..26)
  int32_t column;    // vibratoTable column (0..15)
};

struct FmBlockClocks {
  int count;                   // samples in the block
  uint32_t envTick;            // the tick counter before the block
  uint32_t ticks[fmBlockMax];  // envelope ticks that follow samples 0..n together
  uint8_t noise[fmBlockMax];   // the noise bit sample n hears (rhythm mode only)
  int segmentCount;
  FmBlockSegment segments[fmBlockMax];
};

// An operator's attenuation at a tremolo level, in level units.
FM_INLINE uint32_t fmAttenuation(const FmOperator& op, uint32_t tremolo) {
  return static_cast<uint32_t>(op.levelTotal + op.envLevel) + (tremolo & op.tremoloMask);
}

/*
** The output at an audible attenuation, given times 16 (level16), and a
** waveform entry: the entry (a log attenuation with the sign in bit 0) plus
** the attenuation in amplitude table steps. Indexing in size_t spares the
** zero extension of a 32-bit sum.
*/
FM_INLINE int32_t fmLookup(uint32_t level16, uint32_t waveEntry) {
  return fmSampleTables.amplitudes[size_t{level16} + waveEntry];
}

// The gate shift of the operator's envelope phase.
FM_INLINE uint32_t fmGateShift(const FmOperator& op) {
  switch (op.envPhase) {
    case fmEnvAttack:
      return op.attackShift;
    case fmEnvDecay:
      return op.decayShift;
    default:
      return op.releaseShift;
  }
}

/*
** Whether no envelope step can change the operator for the rest of the
** call. Besides an operator that is off or holds its sustain, a phase whose
** increment row is all zeros (rate 0) steps without effect: an attack above
** level 0, a decay short of its sustain level, a sustain, and a release
** below 511 keep level and phase. Register writes, which could change that,
** come only between calls.
*/
FM_INLINE bool fmEnvelopeStands(const FmOperator& op) {
  if (!fmEnvelopeMoves(op)) return true;
  constexpr uint8_t stillRow = 112;
  switch (op.envPhase) {
    case fmEnvAttack:
      return op.attackRow == stillRow && op.envLevel > 0;
    case fmEnvDecay:
      return op.decayRow == stillRow && static_cast<uint32_t>(op.envLevel) < op.sustainLevel;
    case fmEnvSustain:
      return op.releaseRow == stillRow;
    default:
      return op.releaseRow == stillRow && op.envLevel <= 510;
  }
}

// Envelope ticks that follow the samples before sample n of the block.
FM_INLINE uint32_t fmTicksBefore(const FmBlockClocks& clocks, int n) {
  return n == 0 ? 0 : clocks.ticks[n - 1];
}

/*
** The first sample from `from` on whose ticks open the operator's envelope
** gate, or clocks.count when none in the block does. A phase of gate shift
** s moves on the ticks that are multiples of 2^s only; every other tick
** passes it by, so the envelope changes only after the output of that
** sample. The next such tick after the ticks already done is found by
** arithmetic, and its sample in the cumulative tick counts.
*/
inline int fmNextEnvelopeEvent(const FmOperator& op, const FmBlockClocks& clocks, int from) {
  if (from >= clocks.count || fmEnvelopeStands(op)) return clocks.count;
  const uint32_t mask = (1u << fmGateShift(op)) - 1;
  const uint32_t done = fmTicksBefore(clocks, from);
  const uint32_t wanted = done + 1 + ((0u - (clocks.envTick + done + 1)) & mask);
  if (clocks.ticks[clocks.count - 1] < wanted) return clocks.count;
  // Most moving envelopes step every few ticks: look a few samples ahead
  // before searching the rest.
  const int near = std::min(clocks.count, from + 6);
  for (int n = from; n < near; ++n)
    if (clocks.ticks[n] >= wanted) return n;
  return static_cast<int>(
      std::lower_bound(clocks.ticks + near, clocks.ticks + clocks.count, wanted) - clocks.ticks);
}

// The envelope ticks that follow sample n, for one operator. Kept out of
// line: it runs only at envelope events.
[[gnu::noinline]] inline void fmStepEnvelopeAfter(FmOperator& op, const FmBlockClocks& clocks,
                                                  int n) {
  for (uint32_t r = fmTicksBefore(clocks, n) + 1; r <= clocks.ticks[n]; ++r)
    fmStepEnvelope(op, clocks.envTick + r);
}

// The rhythm section over a block (fm_rhythm.cpp): adds its output to
// sums[0..count-1] and, when Metered, raises peaks[6..8].
template <bool Metered>
void fmRenderRhythm(FmChip* chip, const FmBlockClocks& clocks, int32_t* sums, uint16_t* peaks);
