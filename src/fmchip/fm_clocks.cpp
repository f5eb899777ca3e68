// The chip's time bases: the tremolo and vibrato oscillators, the envelope
// generator, the phase generator and the noise register, each as one step
// over the whole chip. The rules themselves are in fm_clocks.h, which the
// per-sample loop of fmRender uses operator by operator.
#include "fm_clocks.h"

// This sample's tremolo attenuation (0..26) and vibratoTable column (0..15).
int32_t tremoloLevel;
int32_t vibratoIndex;

void fmStepLfos(FmChip* chip) { fmClockLfos(chip); }

// Every tick steps all eighteen operators, in operator order.
void fmClockEnvelopes(FmChip* chip) {
  for (uint32_t ticks = fmClockTicks(chip); ticks != 0; --ticks) {
    uint32_t tick = ++chip->envTick;
    for (FmChannel& channel : chip->channels) {
      fmClockEnvelope(channel.ops[0], tick);
      fmClockEnvelope(channel.ops[1], tick);
    }
  }
}

void fmAdvancePhases(FmChip* chip) {
  for (FmChannel& channel : chip->channels) {
    FmVibrato vibrato = fmVibratoFor(chip, channel, vibratoIndex);
    fmClockPhase(channel.ops[0], vibrato);
    fmClockPhase(channel.ops[1], vibrato);
  }
}

void fmStepNoise(FmChip* chip) { fmClockNoise(chip); }
