// The chip's clocks as whole-chip steps: the tremolo and vibrato
// oscillators, the envelope generator, the phase generator and the noise
// register, each over all eighteen operators, for tests that step one clock
// at a time. The rules themselves are in fm_clocks.h, which the sample loop
// of fm_render.cpp runs channel by channel.
#include "fm_clocks.h"

FmLfoValues fmStepLfos(FmChip* chip) { return fmClockLfos(chip); }

// Every tick steps all eighteen operators, in operator order.
void fmClockAllEnvelopes(FmChip* chip) {
  for (uint32_t ticks = fmClockTicks(chip); ticks != 0; --ticks) {
    uint32_t tick = ++chip->envTick;
    for (FmChannel& channel : chip->channels) {
      fmStepEnvelope(channel.ops[0], tick);
      fmStepEnvelope(channel.ops[1], tick);
    }
  }
}

void fmAdvancePhases(FmChip* chip, int32_t column) {
  for (FmChannel& channel : chip->channels) {
    FmVibrato vibrato = fmVibratoFor(chip, channel, column);
    fmClockPhase(channel.ops[0], vibrato);
    fmClockPhase(channel.ops[1], vibrato);
  }
}

void fmStepNoise(FmChip* chip) { fmClockNoise(chip); }
