// The rhythm section over a block: channels 6..8 in rhythm mode, heard and
// clocked together because the hi-hat, snare and cymbal read the phases of
// channels 7 and 8 at once.
#include "fm_block.h"

#include <cstdlib>

namespace {

// The six rhythm operators in the order of their records.
enum : int { bassFirst, bassSecond, hiHat, snareDrum, tomTom, topCymbal, drumOperators };

// The operators' state over a run of samples with fixed attenuations.
struct DrumRun {
  uint32_t phase[drumOperators];
  uint32_t step[drumOperators];
  uint32_t level16[drumOperators];
  bool audible[drumOperators];
  const uint16_t* wave[drumOperators];
  int32_t previousOutput, lastOutput;  // the bass drum's first operator
  uint32_t feedbackFactor;
  bool additive;
};

FM_INLINE uint32_t phaseBit(uint32_t phase, int k) { return (phase >> (16 + k)) & 1; }

// An operator of the run at a wave position, 0 when silent.
FM_INLINE int32_t heard(const DrumRun& run, int k, uint32_t p) {
  return run.audible[k] ? fmLookup(run.level16[k], run.wave[k][p]) : 0;
}

/*
** One sample of the section. The bass drum is channel 6 played as an FM
** pair whose first operator only ever modulates (and is muted by the
** additive connection); its output history moves as a melodic first
** operator's does. The hi-hat, snare and cymbal take fixed wave positions
** chosen by bits of the hi-hat's and the cymbal's phases and by the noise
** bit; the tom-tom plays its own phase. Every drum is heard doubled.
** Channels 7 and 8 keep their feedback history and connection untouched.
*/
struct DrumOutput {
  int32_t bass, hatAndSnare, tomAndCymbal;
};

FM_INLINE DrumOutput drumSample(DrumRun& run, uint32_t noise) {
  const int32_t earlier = run.lastOutput;
  int32_t next = 0;
  if (run.audible[bassFirst]) {
    const uint32_t feedback =
        static_cast<uint32_t>(run.previousOutput + run.lastOutput) * run.feedbackFactor;
    const uint32_t p = (((run.phase[bassFirst] & 0xFFFF0000u) + feedback) >> 16) & 1023;
    next = fmLookup(run.level16[bassFirst], run.wave[bassFirst][p]);
  }
  run.previousOutput = earlier;
  run.lastOutput = next;
  const uint32_t modulation = run.additive ? 0u : static_cast<uint32_t>(earlier);
  DrumOutput out;
  out.bass = 2 * heard(run, bassSecond, ((run.phase[bassSecond] >> 16) + modulation) & 1023);

  const uint32_t hat = run.phase[hiHat], cymbal = run.phase[topCymbal];
  const uint32_t ring = ((phaseBit(hat, 2) ^ phaseBit(hat, 7)) | phaseBit(hat, 3)) |
                        (phaseBit(cymbal, 3) ^ phaseBit(cymbal, 5));
  const uint32_t hatPosition = noise ? (ring ? 0x2D0 : 0x034) : (ring ? 0x234 : 0x0D0);
  const uint32_t snarePosition = (phaseBit(hat, 8) ? 0x200u : 0x100u) ^ (noise ? 0x100u : 0u);
  const uint32_t tomPosition = (run.phase[tomTom] >> 16) & 1023;
  const uint32_t cymbalPosition = ring ? 0x300 : 0x100;
  out.hatAndSnare = 2 * (heard(run, hiHat, hatPosition) + heard(run, snareDrum, snarePosition));
  out.tomAndCymbal = 2 * (heard(run, tomTom, tomPosition) + heard(run, topCymbal, cymbalPosition));
  for (int k = 0; k < drumOperators; ++k) run.phase[k] += run.step[k];
  return out;
}

}  // namespace

/*
** The section over the block, in runs that end at a segment's end or after
** a sample whose ticks move one of the six envelopes, as a melodic channel
** is (fm_render.cpp).
*/
template <bool Metered>
void fmRenderRhythm(FmChip* chip, const FmBlockClocks& clocks, int32_t* sums, uint16_t* peaks) {
  FmOperator* ops[drumOperators];
  for (int k = 0; k < drumOperators; ++k) ops[k] = &chip->channels[6 + k / 2].ops[k % 2];
  DrumRun run;
  int event[drumOperators];
  for (int k = 0; k < drumOperators; ++k) {
    run.phase[k] = ops[k]->phase;
    run.wave[k] = fmSampleTables.waves + ops[k]->waveOffset;
    event[k] = fmNextEnvelopeEvent(*ops[k], clocks, 0);
  }
  run.previousOutput = ops[bassFirst]->previousOutput;
  run.lastOutput = ops[bassFirst]->lastOutput;
  run.feedbackFactor = ops[bassFirst]->feedbackFactor;
  run.additive = ops[bassFirst]->additive != 0;
  int32_t loudest[3] = {0, 0, 0};
  int n = 0;
  for (int s = 0; s < clocks.segmentCount; ++s) {
    const FmBlockSegment& segment = clocks.segments[s];
    for (size_t drum = 0; drum < 3; ++drum) {
      const FmChannel& channel = chip->channels[6 + drum];
      FmVibrato moved{false, 0};
      if (channel.ops[0].vibratoOn | channel.ops[1].vibratoOn)
        moved = fmVibratoFor(chip, channel, segment.column);
      run.step[2 * drum] = fmPhaseStep(channel.ops[0], moved);
      run.step[2 * drum + 1] = fmPhaseStep(channel.ops[1], moved);
    }
    while (n < segment.end) {
      int last = segment.end - 1;
      for (int k = 0; k < drumOperators; ++k) {
        last = std::min(last, event[k]);
        const uint32_t level = fmAttenuation(*ops[k], segment.tremolo);
        run.audible[k] = level <= fmAudibleLimit;
        run.level16[k] = level * 16;
      }
      for (; n <= last; ++n) {
        const DrumOutput out = drumSample(run, clocks.noise[n]);
        sums[n] += out.bass + out.hatAndSnare + out.tomAndCymbal;
        if constexpr (Metered) {
          loudest[0] = std::max(loudest[0], std::abs(out.bass));
          loudest[1] = std::max(loudest[1], std::abs(out.hatAndSnare));
          loudest[2] = std::max(loudest[2], std::abs(out.tomAndCymbal));
        }
      }
      for (int k = 0; k < drumOperators; ++k) {
        if (event[k] != last) continue;
        fmStepEnvelopeAfter(*ops[k], clocks, last);
        event[k] = fmNextEnvelopeEvent(*ops[k], clocks, n);
      }
    }
  }
  for (int k = 0; k < drumOperators; ++k) ops[k]->phase = run.phase[k];
  ops[bassFirst]->previousOutput = run.previousOutput;
  ops[bassFirst]->lastOutput = run.lastOutput;
  if constexpr (Metered) {
    for (int k = 0; k < 3; ++k)
      peaks[6 + k] = static_cast<uint16_t>(std::max<int32_t>(peaks[6 + k], loudest[k]));
  }
}

template void fmRenderRhythm<false>(FmChip*, const FmBlockClocks&, int32_t*, uint16_t*);
template void fmRenderRhythm<true>(FmChip*, const FmBlockClocks&, int32_t*, uint16_t*);
