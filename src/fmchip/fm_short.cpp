// Short calls: a call of a few samples, as a register log that writes
// between every two samples makes, is rendered one sample at a time
// straight on the records, which spares it the block loop's setting up of
// lanes, clocks and envelope walks.
#include "fm_block.h"

#include <algorithm>
#include <cstdlib>

namespace {

// An operator's output at wave position p, silent above the audible limit
// (the silent row of the amplitude copy gives 0 for every waveform entry).
FM_INLINE int32_t output(const FmOperator& op, uint32_t tremolo, uint32_t p) {
  const uint32_t level =
      static_cast<uint32_t>(op.levelTotal + op.envLevel) + (tremolo & op.tremoloMask);
  const uint32_t row = std::min(level, fmAudibleLimit + 1) * 16;
  return fmSampleTables.amplitudes[row + fmSampleTables.waves[op.waveOffset + p]];
}

/*
** A first operator: the channel hears the output it computed one sample
** ago; its new output, moved by the feedback of its last two, becomes the
** newest of them.
*/
FM_INLINE int32_t firstOutput(FmOperator& op, uint32_t tremolo) {
  const int32_t earlier = op.lastOutput;
  const uint32_t moved = (op.phase & 0xFFFF0000u) +
                         static_cast<uint32_t>(op.previousOutput + earlier) * op.feedbackFactor;
  op.previousOutput = earlier;
  op.lastOutput = output(op, tremolo, (moved >> 16) & 1023);
  return earlier;
}

FM_INLINE int32_t secondOutput(const FmOperator& op, uint32_t tremolo, int32_t modulation) {
  return output(op, tremolo, ((op.phase >> 16) + static_cast<uint32_t>(modulation)) & 1023);
}

FM_INLINE int32_t melodicChannel(FmChannel& channel, uint32_t tremolo) {
  const int32_t earlier = firstOutput(channel.ops[0], tremolo);
  if (channel.ops[0].additive) return earlier + secondOutput(channel.ops[1], tremolo, 0);
  return secondOutput(channel.ops[1], tremolo, earlier);
}

FM_INLINE uint32_t bit(uint32_t phase, int k) { return (phase >> (16 + k)) & 1; }

// The rhythm section's three channels, each drum doubled (fm_block.h has
// the fixed positions).
void rhythmChannels(FmChip* chip, uint32_t tremolo, int32_t* sound) {
  FmOperator& bassFirst = chip->channels[6].ops[0];
  const int32_t earlier = firstOutput(bassFirst, tremolo);
  sound[6] = 2 * secondOutput(chip->channels[6].ops[1], tremolo, bassFirst.additive ? 0 : earlier);
  const FmOperator& hat = chip->channels[7].ops[0];
  const FmOperator& cymbal = chip->channels[8].ops[1];
  const uint32_t ring = ((bit(hat.phase, 2) ^ bit(hat.phase, 7)) | bit(hat.phase, 3)) |
                        (bit(cymbal.phase, 3) ^ bit(cymbal.phase, 5));
  const uint32_t bits = ring | (chip->noiseShifter & 1) << 1 | bit(hat.phase, 8) << 2;
  const uint32_t* at = fmDrumPositions.positions[bits];
  sound[7] = 2 * (output(hat, tremolo, at[fmHiHat]) +
                  output(chip->channels[7].ops[1], tremolo, at[fmSnareDrum]));
  const FmOperator& tom = chip->channels[8].ops[0];
  sound[8] = 2 * (output(tom, tremolo, (tom.phase >> 16) & 1023) +
                  output(cymbal, tremolo, at[fmTopCymbal]));
}

FM_INLINE int16_t clipped(int32_t sum) {
  return static_cast<int16_t>(std::clamp<int32_t>(sum, -32768, 32767));
}

/*
** Whether a melodic channel can give anything but 0 in this sample. When
** both operators are silent now and the output history is empty, its
** sample is 0 and computing it would leave the history empty: skipping it
** leaves the records as they would be.
*/
FM_INLINE bool silentNow(const FmOperator& op) {
  return static_cast<uint32_t>(op.levelTotal + op.envLevel) > fmAudibleLimit;
}

FM_INLINE bool channelMaySound(const FmChannel& channel) {
  return (channel.ops[0].previousOutput | channel.ops[0].lastOutput) != 0 ||
         !silentNow(channel.ops[0]) || !silentNow(channel.ops[1]);
}

}  // namespace

/*
** Each sample as the chip makes it: the LFO step, the channels' outputs
** (from the phases, levels and noise bit the sample before left), the
** output the caller asked for, then the envelope clock, the phase advance
** and the noise step. Nothing is worked out for the call as a whole: a
** silent operator costs no more than the test that would skip it.
*/
void fmRenderShort(FmChip* chip, int count, const FmOutput& to) {
  const bool rhythm = (chip->rhythmBits & 0x20) != 0;
  const int melodic = rhythm ? 6 : 9;
  for (int n = 0; n < count; ++n) {
    const FmLfoValues lfo = fmClockLfos(chip);
    int32_t sound[9];
    for (int ch = 0; ch < melodic; ++ch) {
      FmChannel& channel = chip->channels[ch];
      sound[ch] = channelMaySound(channel) ? melodicChannel(channel, lfo.tremolo) : 0;
    }
    if (rhythm) rhythmChannels(chip, lfo.tremolo, sound);

    if (to.stems != nullptr) {
      for (int ch = 0; ch < 9; ++ch) to.stems[9 * ptrdiff_t{n} + ch] = sound[ch];
    } else if (to.gains != nullptr) {
      int32_t left = 0, right = 0;
      for (int ch = 0; ch < 9; ++ch) {
        left += sound[ch] * to.gains->left[ch];
        right += sound[ch] * to.gains->right[ch];
      }
      to.samples[2 * ptrdiff_t{n}] = clipped((left + 128) >> 8);
      to.samples[2 * ptrdiff_t{n} + 1] = clipped((right + 128) >> 8);
    } else {
      int32_t sum = 0;
      for (int ch = 0; ch < 9; ++ch) sum += ((to.mask >> ch) & 1) ? sound[ch] : 0;
      to.samples[n] = clipped(sum);
    }
    if (to.peaks != nullptr)
      for (int ch = 0; ch < 9; ++ch)
        to.peaks[ch] = static_cast<uint16_t>(std::max<int32_t>(to.peaks[ch], std::abs(sound[ch])));

    for (uint32_t ticks = fmClockTicks(chip); ticks != 0; --ticks) {
      const uint32_t tick = ++chip->envTick;
      for (FmChannel& channel : chip->channels) {
        fmStepEnvelope(channel.ops[0], tick);
        fmStepEnvelope(channel.ops[1], tick);
      }
    }
    for (FmChannel& channel : chip->channels) {
      const FmVibrato moved = (channel.ops[0].vibratoOn | channel.ops[1].vibratoOn)
                                  ? fmVibratoFor(chip, channel, lfo.column)
                                  : FmVibrato{false, 0};
      fmClockPhase(channel.ops[0], moved);
      fmClockPhase(channel.ops[1], moved);
    }
    fmClockNoise(chip);
  }
}
