// The chip's per-sample rules stated plainly, one sample at a time and one
// whole-chip step after another, on the shared 32-bit tables: the readable
// statement of what the block loop of src/fmchip computes. Built into the
// testing library only; no shipped library links it.
#include "fm_reference.h"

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

namespace {

/*
** An operator's output at wave position p: silent above the audible limit,
** otherwise the amplitude at attenuation * 16 plus the waveform entry (a log
** attenuation with the sign in bit 0); entries past the amplitude table,
** which the silent parts of the waveforms give, are silence.
*/
int32_t operatorOutput(const FmOperator& op, uint32_t tremolo, uint32_t p) {
  const uint32_t level =
      static_cast<uint32_t>(op.levelTotal + op.envLevel) + (tremolo & op.tremoloMask);
  if (level > fmAudibleLimit) return 0;
  const uint32_t index = level * 16 + static_cast<uint32_t>(waveTables[op.waveOffset + p]);
  return index < static_cast<uint32_t>(amplitudeSize) ? amplitudeTable[index] : 0;
}

/*
** A first operator: the channel hears the output it computed one sample
** ago, and its new output becomes the newest of its last two. With
** feedback on (feedbackShift = FB + 7) the sum of those two, shifted up by
** feedbackShift, is added to the phase with its fraction cleared, which
** moves the wave position by the floor of the sum over 2^(9 - FB).
*/
int32_t firstOperator(FmOperator& op, uint32_t tremolo) {
  const int32_t heard = op.lastOutput;
  uint32_t phase = op.phase & 0xFFFF0000u;
  if (op.feedbackShift != 0)
    phase += static_cast<uint32_t>(op.previousOutput + op.lastOutput) << op.feedbackShift;
  op.previousOutput = op.lastOutput;
  op.lastOutput = operatorOutput(op, tremolo, (phase >> 16) & 1023);
  return heard;
}

// A second operator, its wave position moved by the modulation input.
int32_t secondOperator(const FmOperator& op, uint32_t tremolo, int32_t modulation) {
  return operatorOutput(op, tremolo, ((op.phase >> 16) + static_cast<uint32_t>(modulation)) & 1023);
}

// A melodic channel: the first operator's earlier output is heard (additive
// connection) or modulates the second operator (FM connection).
int32_t melodicChannel(FmChannel& channel, uint32_t tremolo) {
  const int32_t earlier = firstOperator(channel.ops[0], tremolo);
  if (channel.ops[0].additive) return earlier + secondOperator(channel.ops[1], tremolo, 0);
  return secondOperator(channel.ops[1], tremolo, earlier);
}

uint32_t phaseBit(const FmOperator& op, int k) { return (op.phase >> (16 + k)) & 1; }

/*
** The rhythm section: the bass drum is channel 6 as an FM pair whose first
** operator only modulates; the hi-hat (7, first), snare (7, second) and
** cymbal (8, second) sound at fixed positions chosen by phase bits of the
** hi-hat and the cymbal and by the noise bit; the tom-tom (8, first) plays
** its own phase. Each drum is heard doubled.
*/
int32_t rhythmSection(FmChip& chip, uint32_t tremolo) {
  FmOperator& bassFirst = chip.channels[6].ops[0];
  const FmOperator& hiHat = chip.channels[7].ops[0];
  const FmOperator& snareDrum = chip.channels[7].ops[1];
  const FmOperator& tomTom = chip.channels[8].ops[0];
  const FmOperator& topCymbal = chip.channels[8].ops[1];

  const int32_t earlier = firstOperator(bassFirst, tremolo);
  const int32_t bass =
      secondOperator(chip.channels[6].ops[1], tremolo, bassFirst.additive ? 0 : earlier);

  const bool noise = (chip.noiseShifter & 1) != 0;
  const bool ring = ((phaseBit(hiHat, 2) ^ phaseBit(hiHat, 7)) | phaseBit(hiHat, 3) |
                     (phaseBit(topCymbal, 3) ^ phaseBit(topCymbal, 5))) != 0;
  uint32_t hatPosition;
  if (noise)
    hatPosition = ring ? 0x2D0 : 0x034;
  else
    hatPosition = ring ? 0x234 : 0x0D0;
  uint32_t snarePosition = phaseBit(hiHat, 8) ? 0x200 : 0x100;
  if (noise) snarePosition ^= 0x100;
  const uint32_t cymbalPosition = ring ? 0x300 : 0x100;

  const int32_t hat = operatorOutput(hiHat, tremolo, hatPosition);
  const int32_t snare = operatorOutput(snareDrum, tremolo, snarePosition);
  const int32_t tom = operatorOutput(tomTom, tremolo, (tomTom.phase >> 16) & 1023);
  const int32_t cymbal = operatorOutput(topCymbal, tremolo, cymbalPosition);
  return 2 * (bass + hat + snare + tom + cymbal);
}

/*
** One sample: the LFOs step first; every output then uses the phases,
** envelope levels and noise bit the previous sample left; after the sum
** is taken the envelope clock, the phase advance and the noise step run,
** each over the whole chip, and the sum is clipped to 16 bits.
*/
int16_t referenceSample(FmChip& chip) {
  const FmLfoValues lfo = fmStepLfos(&chip);
  const bool rhythm = (chip.rhythmBits & 0x20) != 0;
  int32_t sum = 0;
  for (int ch = 0; ch < (rhythm ? 6 : 9); ++ch)
    sum += melodicChannel(chip.channels[ch], lfo.tremolo);
  if (rhythm) sum += rhythmSection(chip, lfo.tremolo);
  fmClockAllEnvelopes(&chip);
  fmAdvancePhases(&chip, lfo.column);
  fmStepNoise(&chip);
  if (sum > 32767) return 32767;
  if (sum < -32768) return -32768;
  return static_cast<int16_t>(sum);
}

}  // namespace

void fmReferenceRender(FmChip* chip, int16_t* buffer, int count) {
  for (int n = 0; n < count; ++n) buffer[n] = referenceSample(*chip);
}
