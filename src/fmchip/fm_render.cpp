// Sample generation: turns a chip's records into signed 16-bit samples, one
// melodic channel or rhythm instrument after another, and then runs the
// chip's clocks. The render clock calls it once per output sample.
#include "fm_state.h"

/*
** The rhythm instruments on channels 7 and 8, taken once for the chip that
** renderCache names. The lifecycle clears renderCache whenever the chip it
** names may be gone, so these never outlive their chip.
*/
static FmOperator* hiHat;
static FmOperator* snareDrum;
static FmOperator* tomTom;
static FmOperator* topCymbal;

// Attenuations above this are silent: 384 level units is about 72 dB.
static constexpr uint32_t audibleLimit = 383;

// An operator's attenuation for this sample, in level units.
static inline uint32_t attenuation(const FmOperator& op, uint32_t tremolo) {
  return static_cast<uint32_t>(op.levelTotal + op.envLevel) + (tremolo & op.tremoloMask);
}

/*
** The output of an operator at an audible attenuation and wave position p:
** the waveform entry (a log attenuation with the sign in bit 0) plus the
** attenuation in amplitudeTable steps. An index past the table, which the
** silent-marker waveform entry always gives, is silence.
*/
static inline int32_t lookup(uint32_t level, const FmOperator& op, uint32_t p) {
  uint32_t i = level * 16 + static_cast<uint32_t>(waveTables[op.waveOffset + p]);
  return i < static_cast<uint32_t>(amplitudeSize) ? amplitudeTable[i] : 0;
}

/*
** A first operator's output history moves on every sample, audible or not:
** the output computed one sample ago (h1) is what the channel hears now,
** and it becomes previousOutput. The new output is modulated by its own two
** previous outputs when feedback is on; adding the feedback to the phase
** with its low 16 bits cleared moves the wave position by the floor of
** (h0 + h1) / 2^(16 - feedbackShift). Returns h1 for the caller to route.
*/
static inline int32_t firstOperator(FmOperator& op, uint32_t tremolo) {
  uint32_t level = attenuation(op, tremolo);
  int32_t h1 = op.lastOutput;
  int32_t h0 = op.previousOutput;
  op.previousOutput = h1;
  op.lastOutput = 0;
  if (level <= audibleLimit) {
    uint32_t feedback = op.feedbackShift ? static_cast<uint32_t>(h0 + h1) << op.feedbackShift : 0;
    uint32_t p = (((op.phase & 0xFFFF0000u) + feedback) >> 16) & 1023;
    op.lastOutput = lookup(level, op, p);
  }
  return h1;
}

// A second operator, its wave position moved by the raw modulation input.
static inline int32_t secondOperator(const FmOperator& op, uint32_t tremolo, int32_t modulation) {
  uint32_t level = attenuation(op, tremolo);
  if (level > audibleLimit) return 0;
  uint32_t p = ((op.phase >> 16) + static_cast<uint32_t>(modulation)) & 1023;
  return lookup(level, op, p);
}

/*
** A melodic channel. The first operator's previous output goes where its
** outputTarget points: to the sum (additive connection, heard one sample
** late) or to the modulation input of the second operator (FM connection).
** The two accumulators are kept in locals while a sample is built; the
** target pointer still decides which one receives the output.
*/
static inline void melodicChannel(FmChannel& channel, uint32_t tremolo, int32_t& sum) {
  FmOperator& first = channel.ops[0];
  int32_t modulation = 0;
  int32_t previous = firstOperator(first, tremolo);
  if (first.outputTarget == &outputSum) sum += previous;
  else modulation += previous;
  sum += secondOperator(channel.ops[1], tremolo, modulation);
}

// A rhythm instrument at a fixed or derived wave position, heard doubled.
static inline int32_t drum(const FmOperator& op, uint32_t tremolo, uint32_t p) {
  uint32_t level = attenuation(op, tremolo);
  if (level > audibleLimit) return 0;
  return 2 * lookup(level, op, p);
}

static inline uint32_t phaseBit(const FmOperator& op, int k) { return (op.phase >> (16 + k)) & 1; }

/*
** The rhythm section on channels 6..8. The bass drum is channel 6 played as
** an FM pair whose first operator only ever modulates (and is muted by the
** additive connection). The hi-hat, snare and cymbal take fixed wave
** positions chosen by bits of the hi-hat's and the cymbal's phases and by
** the noise bit the last noise step left; the tom-tom plays its own phase.
** Channels 7 and 8 keep their feedback history and connection untouched.
*/
static inline void rhythmSection(FmChip& chip, uint32_t tremolo, int32_t& sum) {
  FmChannel& bass = chip.channels[6];
  FmOperator& bassFirst = bass.ops[0];
  int32_t previous = firstOperator(bassFirst, tremolo);
  int32_t modulation = bassFirst.additive ? 0 : previous;
  int32_t bassOut = secondOperator(bass.ops[1], tremolo, modulation);
  sum += 2 * bassOut;

  const uint32_t noise = chip.noiseShifter & 1;
  const uint32_t ring = ((phaseBit(*hiHat, 2) ^ phaseBit(*hiHat, 7)) | phaseBit(*hiHat, 3)) |
                        (phaseBit(*topCymbal, 3) ^ phaseBit(*topCymbal, 5));
  const uint32_t hatPosition = noise ? (ring ? 0x2D0 : 0x034) : (ring ? 0x234 : 0x0D0);
  const uint32_t snarePosition = (phaseBit(*hiHat, 8) ? 0x200u : 0x100u) ^ (noise ? 0x100u : 0u);
  const uint32_t tomPosition = (tomTom->phase >> 16) & 1023;
  const uint32_t cymbalPosition = ring ? 0x300 : 0x100;

  sum += drum(*hiHat, tremolo, hatPosition);
  sum += drum(*snareDrum, tremolo, snarePosition);
  sum += drum(*tomTom, tremolo, tomPosition);
  sum += drum(*topCymbal, tremolo, cymbalPosition);
}

static inline int16_t clipped(int32_t sum) {
  if (sum > 32767) return 32767;
  if (sum < -32768) return -32768;
  return static_cast<int16_t>(sum);
}

static void takeRhythmOperators(FmChip* chip) {
  renderCache = chip;
  hiHat = &chip->channels[7].ops[0];
  snareDrum = &chip->channels[7].ops[1];
  tomTom = &chip->channels[8].ops[0];
  topCymbal = &chip->channels[8].ops[1];
}

/*
** Every output of a sample uses the phases, envelope levels and noise bit
** the previous sample left, and the oscillator values stepped at its start.
** The rhythm flag is read once per call: a register write can only come
** between calls. An index that names no live chip renders nothing.
*/
void fmRender(int index, int16_t* buffer, int count) {
  FmChip* chip = fmChipAt(index);
  if (chip == nullptr || count <= 0) return;
  const bool rhythm = (chip->rhythmBits & 0x20) != 0;
  if (renderCache != chip) takeRhythmOperators(chip);

  for (int n = 0; n < count; ++n) {
    int32_t sum = 0;
    fmStepLfos(chip);
    const uint32_t tremolo = static_cast<uint32_t>(tremoloLevel);
    for (int ch = 0; ch < 6; ++ch) melodicChannel(chip->channels[ch], tremolo, sum);
    if (rhythm) {
      rhythmSection(*chip, tremolo, sum);
    } else {
      for (int ch = 6; ch < 9; ++ch) melodicChannel(chip->channels[ch], tremolo, sum);
    }
    buffer[n] = clipped(sum);
    fmClockEnvelopes(chip);
    fmAdvancePhases(chip);
    fmStepNoise(chip);
  }
}
