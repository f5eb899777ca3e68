// The chip-wide clocks of a block of samples: the tremolo and vibrato
// values gathered into segments of equal values, the envelope ticks that
// follow each sample, and the noise bits the rhythm section hears.
#include "fm_block.h"

#include <algorithm>

/*
** The chip-wide clocks of every sample of the block, one sample at a time
** in the order one sample runs them: the LFO step at its start, then
** (after its output) the envelope clock and the noise step. Samples with
** the same LFO values are gathered into segments. The noise bit a sample
** hears is the one the previous sample's noise step left. This is the
** general form; the fast form below gives the same for every state a chip
** reaches with the usual steps.
*/
static void clockBlockBySample(FmChip* chip, bool rhythm, FmBlockClocks& clocks) {
  int segments = 0;
  uint32_t ticks = 0;
  FmLfoValues open = fmClockLfos(chip);
  for (int n = 0; n < clocks.count; ++n) {
    if (n != 0) {
      const FmLfoValues lfo = fmClockLfos(chip);
      if (lfo.tremolo != open.tremolo || lfo.column != open.column) {
        clocks.segments[segments++] = {n, open.tremolo, open.column};
        open = lfo;
      }
    }
    ticks += fmClockTicks(chip);
    clocks.ticks[n] = ticks;
    if (rhythm) clocks.noise[n] = static_cast<uint8_t>(chip->noiseShifter & 1);
    fmClockNoise(chip);
  }
  clocks.segments[segments++] = {clocks.count, open.tremolo, open.column};
  clocks.segmentCount = segments;
  clocks.closed = false;
  clocks.total = ticks;
  chip->envTick += ticks;
}

/*
** The same clocks in closed form. With the tremolo phase inside its cycle
** (below 210 << 24) and a step of at most 0x2E000000, a step never carries
** out of 32 bits, so the tremolo phase is a counter modulo 210 << 24; the
** vibrato phase is one modulo 2^32. A value read from either changes only
** when its phase passes a multiple of 2^24, and how many steps that takes
** is a division, so each segment costs two divisions rather than a step
** per sample. With the envelope clock and the noise phase below 65536 and
** steps of at most 0xFFFF0000, no sum carries out of 32 bits either, and
** the whole ticks and shifts after k samples are (start + k * step) >> 16.
*/
inline constexpr uint32_t tremoloCycle = 210u << 24;
inline constexpr uint32_t wholeSteps = 0xFFFF0000u;

static bool closedFormHolds(const FmChip* chip) {
  return chip->tremoloPhase < tremoloCycle && chip->tremoloStep <= 0x2E000000u &&
         chip->envClockPeriod == 65536 && chip->envClock < 65536 &&
         chip->envClockStep <= wholeSteps && chip->noisePhase < 65536 &&
         chip->noiseStep <= wholeSteps;
}

// Steps after which a phase passes its next multiple of 2^24 (at least 1).
static uint64_t stepsToNextEntry(uint64_t phase, uint64_t step, uint64_t remaining) {
  if (step == 0) return remaining;
  const uint64_t next = ((phase >> 24) + 1) << 24;
  return (next - phase + step - 1) / step;
}

static uint32_t tremoloAfter(uint32_t phase, uint64_t steps, uint32_t step) {
  uint64_t t = phase + steps * step;
  if (t >= tremoloCycle) t -= tremoloCycle;
  return static_cast<uint32_t>(t);
}

static FmLfoValues lfoValues(const FmChip* chip, uint32_t tremoloPhase, uint32_t vibratoPhase) {
  uint32_t level = tremoloTable[tremoloPhase >> 24];
  if (chip->tremoloDeep == 0) level >>= 2;
  return {level, static_cast<int32_t>(((vibratoPhase >> 24) & 7) | chip->vibratoDeep)};
}

static void clockBlockClosed(FmChip* chip, bool rhythm, FmBlockClocks& clocks) {
  const int count = clocks.count;
  int segments = 0;
  uint32_t tremolo = chip->tremoloPhase, vibrato = chip->vibratoPhase;
  for (int n = 0; n < count;) {
    tremolo = tremoloAfter(tremolo, 1, chip->tremoloStep);
    vibrato += chip->vibratoStep;
    const FmLfoValues lfo = lfoValues(chip, tremolo, vibrato);
    const auto remaining = static_cast<uint64_t>(count - n);
    const uint64_t same =
        std::min({remaining, stepsToNextEntry(tremolo, chip->tremoloStep, remaining),
                  stepsToNextEntry(vibrato, chip->vibratoStep, remaining)});
    tremolo = tremoloAfter(tremolo, same - 1, chip->tremoloStep);
    vibrato += static_cast<uint32_t>(same - 1) * chip->vibratoStep;
    n += static_cast<int>(same);
    if (segments != 0 && clocks.segments[segments - 1].tremolo == lfo.tremolo &&
        clocks.segments[segments - 1].column == lfo.column) {
      clocks.segments[segments - 1].end = n;
    } else {
      clocks.segments[segments++] = {n, lfo.tremolo, lfo.column};
    }
  }
  clocks.segmentCount = segments;
  chip->tremoloPhase = tremolo;
  chip->vibratoPhase = vibrato;

  // The ticks after sample n are (start + (n + 1) * step) >> 16: kept as
  // the two numbers, not counted out.
  const uint32_t start = chip->envClock, step = chip->envClockStep;
  const uint64_t envelope = start + static_cast<uint64_t>(count) * step;
  clocks.closed = true;
  clocks.start = start;
  clocks.step = step;
  clocks.total = static_cast<uint32_t>(envelope >> 16);
  chip->envClock = static_cast<uint32_t>(envelope & 0xFFFF);
  chip->envTick += clocks.total;

  if (rhythm) {
    for (int n = 0; n < count; ++n) {
      clocks.noise[n] = static_cast<uint8_t>(chip->noiseShifter & 1);
      fmClockNoise(chip);
    }
  } else {
    const uint64_t noise = chip->noisePhase + static_cast<uint64_t>(count) * chip->noiseStep;
    chip->noiseShifter = fmNoiseShifts(chip->noiseShifter, noise >> 16);
    chip->noisePhase = static_cast<uint32_t>(noise & 0xFFFF);
  }
}

void fmClockBlock(FmChip* chip, int count, bool rhythm, FmBlockClocks& clocks) {
  clocks.count = count;
  clocks.envTick = chip->envTick;
  if (closedFormHolds(chip))
    clockBlockClosed(chip, rhythm, clocks);
  else
    clockBlockBySample(chip, rhythm, clocks);
}
