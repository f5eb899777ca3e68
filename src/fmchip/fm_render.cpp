// Sample generation: turns a chip's records into signed 16-bit samples, one
// melodic channel or rhythm instrument after another, and then runs the
// chip's clocks. Everything it remembers between samples is in the chip.
#include "fm_clocks.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

static constexpr uint32_t audibleLimit = fmAudibleLimit;

// What one sample's operators share: the LFO values stepped at its start
// and the envelope ticks that follow it.
struct SampleClocks {
  uint32_t tremolo;   // the tremolo attenuation of the sample
  int32_t column;     // the vibrato column of the sample
  uint32_t firstTick; // envTick + 1
  uint32_t ticks;     // how many envelope ticks follow the sample
};

// An operator's attenuation for this sample, in level units.
FM_INLINE static uint32_t attenuation(const FmOperator& op, uint32_t tremolo) {
  return static_cast<uint32_t>(op.levelTotal + op.envLevel) + (tremolo & op.tremoloMask);
}

/*
** The output of an operator at an audible attenuation and wave position p:
** the waveform entry (a log attenuation with the sign in bit 0) plus the
** attenuation in amplitude table steps.
*/
FM_INLINE static int32_t lookup(uint32_t level, uint32_t waveOffset, uint32_t p) {
  // Indexing in size_t spares the zero extension of a 32-bit sum.
  return fmSampleTables.amplitudes[size_t{level} * 16 + fmSampleTables.waves[waveOffset + p]];
}

/*
** A first operator's output history moves on every sample, audible or not:
** the output computed one sample ago (h1) is what the channel hears now,
** and it becomes previousOutput. The new output is modulated by its own two
** previous outputs when feedback is on; adding the feedback to the phase
** with its low 16 bits cleared moves the wave position by the floor of
** (h0 + h1) / 2^(16 - feedbackShift). The shift is taken as a multiply by
** feedbackFactor, which is 0 with feedback off, so no test is needed.
** Returns h1 for the caller to route.
*/
FM_INLINE static int32_t firstOperator(FmOperator& op, uint32_t tremolo) {
  const uint32_t level = attenuation(op, tremolo);
  const int32_t h1 = op.lastOutput;
  const int32_t h0 = op.previousOutput;
  op.previousOutput = h1;
  if (level > audibleLimit) {
    op.lastOutput = 0;
    return h1;
  }
  const uint32_t feedback = static_cast<uint32_t>(h0 + h1) * op.feedbackFactor;
  uint32_t p = (((op.phase & 0xFFFF0000u) + feedback) >> 16) & 1023;
  op.lastOutput = lookup(level, op.waveOffset, p);
  return h1;
}

// A second operator, its wave position moved by the raw modulation input.
FM_INLINE static int32_t secondOperator(const FmOperator& op, uint32_t tremolo, int32_t modulation) {
  const uint32_t level = attenuation(op, tremolo);
  if (level > audibleLimit) return 0;
  uint32_t p = ((op.phase >> 16) + static_cast<uint32_t>(modulation)) & 1023;
  return lookup(level, op.waveOffset, p);
}

/*
** What a channel's clocks do from one sample to the next changes only with
** register writes, with an envelope phase change and with the vibrato
** column, which moves once every 1024 chip samples: each operator's phase
** step and whether its envelope can move are functions of the channel's
** frequencyWord, the column, and the operator's phaseStep, envPhase,
** sustainHold, vibratoOn and multiple. So they are remembered in the
** chip's clockMemo, one per channel, with those inputs as the key; the
** five fields of an operator lie side by side and are read as one 64-bit
** word, so that the whole key is checked with one branch. A new column or
** a reset clears every memo (no frequencyWord is ever all ones, so a
** cleared memo never matches).
*/
static_assert(offsetof(FmOperator, envPhase) == offsetof(FmOperator, phaseStep) + 4 &&
              offsetof(FmOperator, sustainHold) == offsetof(FmOperator, phaseStep) + 5 &&
              offsetof(FmOperator, vibratoOn) == offsetof(FmOperator, phaseStep) + 6 &&
              offsetof(FmOperator, multiple) == offsetof(FmOperator, phaseStep) + 7);

// phaseStep, envPhase, sustainHold, vibratoOn and multiple as one word.
FM_INLINE static uint64_t clockKey(const FmOperator& op) {
  uint64_t key;
  std::memcpy(&key, &op.phaseStep, sizeof key);
  return key;
}

static constexpr uint32_t noWord = ~0u;

void fmForgetClocks(FmChip* chip, int32_t column) {
  chip->memoColumn = column;
  for (FmClockMemo& memo : chip->clockMemo) memo.word = noWord;
}

// The gate shift an operator's envelope phase reads (envPhase is part of
// the memo's key); the shift itself is read live, as rate writes change it.
static uint8_t FmOperator::*gateShiftFor(const FmOperator& op) {
  switch (op.envPhase) {
    case fmEnvAttack:
      return &FmOperator::attackShift;
    case fmEnvDecay:
      return &FmOperator::decayShift;
    default:
      return &FmOperator::releaseShift;
  }
}

[[gnu::noinline]] static void rememberClocks(FmChip* chip, int ch, int32_t column) {
  const FmChannel& channel = chip->channels[ch];
  FmClockMemo& memo = chip->clockMemo[ch];
  FmVibrato vibrato{false, 0};
  if (channel.ops[0].vibratoOn | channel.ops[1].vibratoOn) vibrato = fmVibratoFor(chip, channel, column);
  memo.word = channel.frequencyWord;
  memo.moves = 0;
  for (int k = 0; k < 2; ++k) {
    const FmOperator& op = channel.ops[k];
    memo.key[k] = clockKey(op);
    memo.step[k] = fmPhaseStep(op, vibrato);
    memo.moves |= fmEnvelopeMoves(op) << k;
    memo.gateShift[k] = gateShiftFor(op);
  }
}

/*
** An operator's envelope ticks firstTick .. firstTick + ticks - 1. Kept out
** of line: it runs only for envelopes that move, and inlined eighteen
** times it would crowd the sample loop.
*/
[[gnu::noinline]] static void stepEnvelopeOverTicks(FmOperator& op, const SampleClocks& clocks) {
  for (uint32_t k = 0; k < clocks.ticks; ++k) fmStepEnvelope(op, clocks.firstTick + k);
}

/*
** Most envelope ticks pass a moving envelope by: a phase of gate shift s
** moves on every 2^s-th tick only. When a sample holds a single tick, the
** gate is tested here, so that the out-of-line step runs only for a tick
** that moves the envelope; with more ticks the step tests each itself.
*/
FM_INLINE static bool gateOpens(const FmOperator& op, uint8_t FmOperator::*shift,
                                const SampleClocks& clocks) {
  if (clocks.ticks != 1) return true;
  return (clocks.firstTick & ((1u << (op.*shift)) - 1)) == 0;
}

/*
** The clocks of one channel after its sample: the phase advance, with the
** vibrato offset looked up only when one of the operators has vibrato, and
** the envelope ticks.
*/
FM_INLINE static void clockChannel(FmChip* chip, int ch, const SampleClocks& clocks) {
  FmChannel& channel = chip->channels[ch];
  FmOperator& first = channel.ops[0];
  FmOperator& second = channel.ops[1];
  const FmClockMemo& memo = chip->clockMemo[ch];
  const uint64_t changed = (memo.key[0] ^ clockKey(first)) | (memo.key[1] ^ clockKey(second)) |
                           (memo.word ^ channel.frequencyWord);
  if (changed != 0) {
    rememberClocks(chip, ch, clocks.column);
  }
  first.phase += memo.step[0];
  second.phase += memo.step[1];
  if (memo.moves) {
    if ((memo.moves & 1) && gateOpens(first, memo.gateShift[0], clocks)) stepEnvelopeOverTicks(first, clocks);
    if ((memo.moves & 2) && gateOpens(second, memo.gateShift[1], clocks)) stepEnvelopeOverTicks(second, clocks);
  }
}

/*
** A melodic channel. The first operator's previous output goes to the sum
** (additive connection, heard one sample late) or to the modulation input
** of the second operator (FM connection), as the connection bit says.
*/
FM_INLINE static int32_t melodicChannel(FmChannel& channel, uint32_t tremolo) {
  FmOperator& first = channel.ops[0];
  const int32_t previous = firstOperator(first, tremolo);
  const bool additive = first.additive != 0;
  const int32_t modulation = additive ? 0 : previous;
  return (additive ? previous : 0) + secondOperator(channel.ops[1], tremolo, modulation);
}

// A rhythm instrument at a fixed or derived wave position, heard doubled.
FM_INLINE static int32_t drum(const FmOperator& op, uint32_t tremolo, uint32_t p) {
  const uint32_t level = attenuation(op, tremolo);
  if (level > audibleLimit) return 0;
  return 2 * lookup(level, op.waveOffset, p);
}

FM_INLINE static uint32_t phaseBit(const FmOperator& op, int k) { return (op.phase >> (16 + k)) & 1; }

// What a rhythm section gives: the three parts a level meter shows.
struct RhythmOutput {
  int32_t bass;          // channel 6
  int32_t hatAndSnare;   // channel 7
  int32_t tomAndCymbal;  // channel 8
};

/*
** The rhythm section on channels 6..8. The bass drum is channel 6 played as
** an FM pair whose first operator only ever modulates (and is muted by the
** additive connection). The hi-hat (channel 7's first operator), snare
** (7's second), cymbal (8's second) take fixed wave positions chosen by bits
** of the hi-hat's and the cymbal's phases and by the noise bit the last
** noise step left; the tom-tom (8's first) plays its own phase. Channels 7
** and 8 keep their feedback history and connection untouched.
*/
FM_INLINE static RhythmOutput rhythmSection(FmChip& chip, uint32_t tremolo) {
  FmChannel& bass = chip.channels[6];
  FmOperator& bassFirst = bass.ops[0];
  const FmOperator& hiHat = chip.channels[7].ops[0];
  const FmOperator& snareDrum = chip.channels[7].ops[1];
  const FmOperator& tomTom = chip.channels[8].ops[0];
  const FmOperator& topCymbal = chip.channels[8].ops[1];
  const int32_t previous = firstOperator(bassFirst, tremolo);
  const int32_t modulation = bassFirst.additive ? 0 : previous;
  RhythmOutput out;
  out.bass = 2 * secondOperator(bass.ops[1], tremolo, modulation);

  const uint32_t noise = chip.noiseShifter & 1;
  const uint32_t ring = ((phaseBit(hiHat, 2) ^ phaseBit(hiHat, 7)) | phaseBit(hiHat, 3)) |
                        (phaseBit(topCymbal, 3) ^ phaseBit(topCymbal, 5));
  const uint32_t hatPosition = noise ? (ring ? 0x2D0 : 0x034) : (ring ? 0x234 : 0x0D0);
  const uint32_t snarePosition = (phaseBit(hiHat, 8) ? 0x200u : 0x100u) ^ (noise ? 0x100u : 0u);
  const uint32_t tomPosition = (tomTom.phase >> 16) & 1023;
  const uint32_t cymbalPosition = ring ? 0x300 : 0x100;

  out.hatAndSnare = drum(hiHat, tremolo, hatPosition) + drum(snareDrum, tremolo, snarePosition);
  out.tomAndCymbal = drum(tomTom, tremolo, tomPosition) + drum(topCymbal, tremolo, cymbalPosition);
  return out;
}

FM_INLINE static int16_t clipped(int32_t sum) {
  if (sum > 32767) return 32767;
  if (sum < -32768) return -32768;
  return static_cast<int16_t>(sum);
}

// Raises a channel's peak to |output|. Every output is within +-16336.
FM_INLINE static void meter(uint16_t* peaks, int ch, int32_t output) {
  const auto magnitude = static_cast<uint16_t>(std::abs(output));
  if (magnitude > peaks[ch]) peaks[ch] = magnitude;
}

/*
** One output sample. Every output uses the phases, envelope levels and
** noise bit the previous sample left, and the oscillator values stepped at
** its start; after the sum is taken the envelope clock, the phase advance
** and the noise step run, in that order. An operator's envelope step and
** phase advance read and write only that operator (and its channel's
** frequency), so the two clocks run channel by channel, which leaves the
** same state as the whole-chip envelope clock followed by the whole-chip
** phase advance. Ticks are numbered from envTick + 1 in every channel, as
** the whole-chip clock numbers them. A melodic channel's output reads only
** its own operators, so its clocks run right after it is heard, while its
** records are at hand; the rhythm section reads the phases of channels 7
** and 8 together, so channels 6..8 are clocked after all of it is heard.
** With Metered set each channel's output also raises its peak; the sum is
** the same either way.
*/
template <bool Metered>
FM_INLINE static int16_t renderSample(FmChip* chip, bool rhythm, uint16_t* peaks) {
  const FmLfoValues lfo = fmClockLfos(chip);
  SampleClocks clocks;
  clocks.tremolo = lfo.tremolo;
  clocks.column = lfo.column;
  if (clocks.column != chip->memoColumn) fmForgetClocks(chip, clocks.column);
  clocks.ticks = fmClockTicks(chip);
  clocks.firstTick = chip->envTick + 1;
  chip->envTick += clocks.ticks;

  int32_t sum = 0;
  for (int ch = 0; ch < 6; ++ch) {
    const int32_t out = melodicChannel(chip->channels[ch], clocks.tremolo);
    if constexpr (Metered) meter(peaks, ch, out);
    sum += out;
    clockChannel(chip, ch, clocks);
  }
  if (rhythm) {
    const RhythmOutput out = rhythmSection(*chip, clocks.tremolo);
    if constexpr (Metered) {
      meter(peaks, 6, out.bass);
      meter(peaks, 7, out.hatAndSnare);
      meter(peaks, 8, out.tomAndCymbal);
    }
    sum += out.bass + out.hatAndSnare + out.tomAndCymbal;
    for (int ch = 6; ch < 9; ++ch) clockChannel(chip, ch, clocks);
  } else {
    for (int ch = 6; ch < 9; ++ch) {
      const int32_t out = melodicChannel(chip->channels[ch], clocks.tremolo);
      if constexpr (Metered) meter(peaks, ch, out);
      sum += out;
      clockChannel(chip, ch, clocks);
    }
  }
  fmClockNoise(chip);
  return clipped(sum);
}

// The rhythm flag is read once per call: a register write can only come
// between calls.
template <bool Metered>
static void renderSamples(FmChip* chip, int16_t* buffer, int count, uint16_t* peaks) {
  if (count <= 0) return;
  const bool rhythm = (chip->rhythmBits & 0x20) != 0;
  for (int n = 0; n < count; ++n) buffer[n] = renderSample<Metered>(chip, rhythm, peaks);
}

void fmChipRender(FmChip* chip, int16_t* buffer, int count) {
  renderSamples<false>(chip, buffer, count, nullptr);
}

void fmChipRenderMetered(FmChip* chip, int16_t* buffer, int count, uint16_t peaks[9]) {
  renderSamples<true>(chip, buffer, count, peaks);
}

// An index that names no live chip renders nothing.
void fmRender(int index, int16_t* buffer, int count) {
  FmChip* chip = fmChipAt(index);
  if (chip != nullptr) renderSamples<false>(chip, buffer, count, nullptr);
}

void fmRenderMetered(int index, int16_t* buffer, int count, uint16_t peaks[9]) {
  FmChip* chip = fmChipAt(index);
  if (chip != nullptr) renderSamples<true>(chip, buffer, count, peaks);
}
