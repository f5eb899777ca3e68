// Sample generation: turns a chip's records into signed 16-bit samples a
// block at a time (fm_block.h): the chip-wide clocks of the block, then the
// melodic channels over the whole block, the silent ones only clocked, the
// others heard in runs of constant attenuation, then the rhythm section
// (fm_rhythm.cpp), then clipping.
#include "fm_block.h"

#include <cstdlib>
#include <cstring>
#include <utility>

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

  uint64_t envelope = chip->envClock;
  for (int n = 0; n < count; ++n) {
    envelope += chip->envClockStep;
    clocks.ticks[n] = static_cast<uint32_t>(envelope >> 16);
  }
  chip->envClock = static_cast<uint32_t>(envelope & 0xFFFF);
  chip->envTick += static_cast<uint32_t>(envelope >> 16);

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

static void clockBlock(FmChip* chip, int count, bool rhythm, FmBlockClocks& clocks) {
  clocks.count = count;
  clocks.envTick = chip->envTick;
  if (closedFormHolds(chip))
    clockBlockClosed(chip, rhythm, clocks);
  else
    clockBlockBySample(chip, rhythm, clocks);
}

/*
** A melodic channel's state over a run of samples in which neither
** operator's attenuation changes; the run loop keeps it in registers. A
** silent operator's amplitude row is the silent one, so it gives 0 with no
** test.
*/
struct Lane {
  uint32_t phase[2];
  uint32_t step[2];
  int32_t previousOutput;  // the first operator's output two samples ago
  int32_t lastOutput;      // and one sample ago
  const int16_t* amplitudes[2];
  const uint16_t* wave[2];
  uint32_t feedbackFactor;
};

/*
** One sample of a melodic channel. The first operator's output history
** moves on every sample, audible or not: the output computed one sample ago
** is what the channel hears now. The new output is modulated by its own two
** previous outputs when feedback is on; adding the feedback to the phase
** with its low 16 bits cleared moves the wave position by the floor of
** (h0 + h1) / 2^(9 - FB), and feedbackFactor is 0 with feedback off, so no
** test is needed. The earlier output is heard one sample late (additive) or
** moves the second operator's wave position, unscaled (FM).
*/
template <bool Additive>
FM_INLINE static int32_t laneSample(uint32_t& phase0, uint32_t& phase1, int32_t& h0, int32_t& h1,
                                    const Lane& lane) {
  const int32_t earlier = h1;
  const uint32_t feedback = static_cast<uint32_t>(h0 + h1) * lane.feedbackFactor;
  const uint32_t p0 = (((phase0 & 0xFFFF0000u) + feedback) >> 16) & 1023;
  h0 = h1;
  h1 = lane.amplitudes[0][lane.wave[0][p0]];
  const uint32_t modulation = Additive ? 0u : static_cast<uint32_t>(earlier);
  const uint32_t p1 = ((phase1 >> 16) + modulation) & 1023;
  const int32_t out = (Additive ? earlier : 0) + lane.amplitudes[1][lane.wave[1][p1]];
  phase0 += lane.step[0];
  phase1 += lane.step[1];
  return out;
}

/*
** Lanes channels over samples from..to-1, a sample of each channel in turn,
** so that the channels' feedback chains overlap in time; their outputs are
** added to sums. Bit k of Additive is channel k's connection.
*/
template <int Lanes, bool Metered, unsigned Additive>
FM_INLINE static void runLanes(Lane* lanes, int32_t* sums, int from, int to, int32_t* loudest) {
  uint32_t phase0[Lanes], phase1[Lanes];
  int32_t h0[Lanes], h1[Lanes], peak[Lanes];
  for (int k = 0; k < Lanes; ++k) {
    phase0[k] = lanes[k].phase[0];
    phase1[k] = lanes[k].phase[1];
    h0[k] = lanes[k].previousOutput;
    h1[k] = lanes[k].lastOutput;
    peak[k] = loudest[k];
  }
  for (int n = from; n < to; ++n) {
    int32_t sum = 0;
    for (int k = 0; k < Lanes; ++k) {
      const int32_t out = ((Additive >> k) & 1)
                              ? laneSample<true>(phase0[k], phase1[k], h0[k], h1[k], lanes[k])
                              : laneSample<false>(phase0[k], phase1[k], h0[k], h1[k], lanes[k]);
      sum += out;
      if constexpr (Metered) peak[k] = std::max(peak[k], std::abs(out));
    }
    sums[n] += sum;
  }
  for (int k = 0; k < Lanes; ++k) {
    lanes[k].phase[0] = phase0[k];
    lanes[k].phase[1] = phase1[k];
    lanes[k].previousOutput = h0[k];
    lanes[k].lastOutput = h1[k];
    loudest[k] = peak[k];
  }
}

FM_INLINE static const int16_t* amplitudeRow(uint32_t level) {
  return fmSampleTables.amplitudes + (level <= fmAudibleLimit ? level * 16 : fmSilentLevel16);
}

/*
** Lanes melodic channels, chip->channels[numbers[k]], over the block; bit k
** of Additive is lane k's connection. Within a segment the phase steps are
** fixed, and between two envelope events every attenuation is, so the
** channels are heard in runs that end at a segment's end or after a sample
** whose ticks move one of their envelopes; the envelope steps after that
** sample's output, as it does sample by sample. A run in which every
** operator is silent and the output history is empty only moves the phases.
*/
template <int Lanes, bool Metered, unsigned Additive>
static void renderLanes(FmChip* chip, const int* numbers, const FmBlockClocks& clocks,
                        int32_t* sums, uint16_t* peaks) {
  constexpr int opCount = 2 * Lanes;
  FmChannel* channels[Lanes];
  for (int k = 0; k < Lanes; ++k) channels[k] = &chip->channels[numbers[k]];
  Lane lanes[Lanes];
  FmOperator* ops[opCount];
  int event[opCount];
  bool vibrato = false;
  for (int k = 0; k < Lanes; ++k) {
    FmChannel& channel = *channels[k];
    Lane& lane = lanes[k];
    const FmOperator& first = channel.ops[0];
    lane.phase[0] = first.phase;
    lane.phase[1] = channel.ops[1].phase;
    lane.previousOutput = first.previousOutput;
    lane.lastOutput = first.lastOutput;
    lane.wave[0] = fmSampleTables.waves + first.waveOffset;
    lane.wave[1] = fmSampleTables.waves + channel.ops[1].waveOffset;
    lane.feedbackFactor = first.feedbackFactor;
    vibrato = vibrato || (first.vibratoOn | channel.ops[1].vibratoOn) != 0;
    for (int j = 0; j < 2; ++j) {
      ops[2 * k + j] = &channel.ops[j];
      event[2 * k + j] = fmNextEnvelopeEvent(channel.ops[j], clocks, 0);
    }
  }
  int nextEvent = clocks.count;
  for (int i = 0; i < opCount; ++i) nextEvent = std::min(nextEvent, event[i]);
  int32_t loudest[Lanes] = {};
  int n = 0;
  for (int s = 0; s < clocks.segmentCount; ++s) {
    const FmBlockSegment& segment = clocks.segments[s];
    const uint32_t tremolo = segment.tremolo;
    for (int k = 0; k < Lanes; ++k) {
      FmVibrato moved{false, 0};
      if (vibrato) moved = fmVibratoFor(chip, *channels[k], segment.column);
      lanes[k].step[0] = fmPhaseStep(channels[k]->ops[0], moved);
      lanes[k].step[1] = fmPhaseStep(channels[k]->ops[1], moved);
    }
    unsigned audible = 0;  // bit i: operator i is audible
    for (int i = 0; i < opCount; ++i) {
      const uint32_t level = fmAttenuation(*ops[i], tremolo);
      lanes[i / 2].amplitudes[i % 2] = amplitudeRow(level);
      if (level <= fmAudibleLimit) audible |= 1u << i;
    }
    while (n < segment.end) {
      const int last = std::min(segment.end - 1, nextEvent);
      bool heard = audible != 0;
      for (int k = 0; k < Lanes; ++k)
        heard = heard || (lanes[k].previousOutput | lanes[k].lastOutput) != 0;
      if (heard) {
        runLanes<Lanes, Metered, Additive>(lanes, sums, n, last + 1, loudest);
      } else {
        const auto samples = static_cast<uint32_t>(last + 1 - n);
        for (Lane& lane : lanes) {
          lane.phase[0] += lane.step[0] * samples;
          lane.phase[1] += lane.step[1] * samples;
        }
      }
      n = last + 1;
      if (last != nextEvent) continue;
      nextEvent = clocks.count;
      for (int i = 0; i < opCount; ++i) {
        if (event[i] == last) {
          fmStepEnvelopeAfter(*ops[i], clocks, last);
          event[i] = fmNextEnvelopeEvent(*ops[i], clocks, n);
          const uint32_t level = fmAttenuation(*ops[i], tremolo);
          lanes[i / 2].amplitudes[i % 2] = amplitudeRow(level);
          audible = (audible & ~(1u << i)) | (level <= fmAudibleLimit ? 1u << i : 0u);
        }
        nextEvent = std::min(nextEvent, event[i]);
      }
    }
  }
  for (int k = 0; k < Lanes; ++k) {
    FmOperator& first = channels[k]->ops[0];
    first.phase = lanes[k].phase[0];
    channels[k]->ops[1].phase = lanes[k].phase[1];
    first.previousOutput = lanes[k].previousOutput;
    first.lastOutput = lanes[k].lastOutput;
    if constexpr (Metered) {
      uint16_t& peak = peaks[numbers[k]];
      peak = static_cast<uint16_t>(std::max<int32_t>(peak, loudest[k]));
    }
  }
}

using LanesPass = void (*)(FmChip*, const int*, const FmBlockClocks&, int32_t*, uint16_t*);

template <int Lanes, bool Metered, unsigned... Connections>
static constexpr LanesPass lanesPass(std::integer_sequence<unsigned, Connections...>,
                                     unsigned additive) {
  constexpr LanesPass passes[] = {renderLanes<Lanes, Metered, Connections>...};
  return passes[additive];
}

// Lanes melodic channels, numbered in numbers[0..Lanes-1], by their connections.
template <int Lanes, bool Metered>
static void renderMelodic(FmChip* chip, const int* numbers, const FmBlockClocks& clocks,
                          int32_t* sums, uint16_t* peaks) {
  unsigned additive = 0;
  for (int k = 0; k < Lanes; ++k)
    if (chip->channels[numbers[k]].ops[0].additive) additive |= 1u << k;
  lanesPass<Lanes, Metered>(std::make_integer_sequence<unsigned, 1u << Lanes>(), additive)(
      chip, numbers, clocks, sums, peaks);
}

/*
** Whether a melodic channel may give anything but 0 during the call. Its
** output is 0 while both operators are silent and the first operator's
** output history is empty, and the history then stays empty. Outside the
** attack no envelope step lowers an attenuation, and tremolo only adds to
** one, so an operator that is silent now and not attacking stays silent
** until a register write, which comes only between calls.
*/
FM_INLINE static bool channelMaySound(const FmChannel& channel) {
  if ((channel.ops[0].previousOutput | channel.ops[0].lastOutput) != 0) return true;
  for (const FmOperator& op : channel.ops)
    if (op.envPhase == fmEnvAttack ||
        static_cast<uint32_t>(op.levelTotal + op.envLevel) <= fmAudibleLimit)
      return true;
  return false;
}

/*
** A channel that stays silent over the block only runs its clocks: its
** phases move by the steps of each segment, and each envelope steps after
** the samples whose ticks open its gate, as in the runs of renderLanes.
*/
static void clockQuietChannel(const FmChip* chip, FmChannel& channel, const FmBlockClocks& clocks) {
  if ((channel.ops[0].vibratoOn | channel.ops[1].vibratoOn) == 0) {
    for (FmOperator& op : channel.ops)
      op.phase += op.phaseStep * static_cast<uint32_t>(clocks.count);
  } else {
    int from = 0;
    for (int s = 0; s < clocks.segmentCount; ++s) {
      const FmBlockSegment& segment = clocks.segments[s];
      const FmVibrato moved = fmVibratoFor(chip, channel, segment.column);
      for (FmOperator& op : channel.ops)
        op.phase += fmPhaseStep(op, moved) * static_cast<uint32_t>(segment.end - from);
      from = segment.end;
    }
  }
  for (FmOperator& op : channel.ops)
    for (int n = fmNextEnvelopeEvent(op, clocks, 0); n < clocks.count;
         n = fmNextEnvelopeEvent(op, clocks, n + 1))
      fmStepEnvelopeAfter(op, clocks, n);
}

/*
** The melodic channels of the block: those that stay silent only run
** their clocks; the others are heard in groups of at most three lanes,
** as even as the count allows (seven: three, two and two).
*/
template <bool Metered>
static void renderChannels(FmChip* chip, int melodic, const FmBlockClocks& clocks, int32_t* sums,
                           uint16_t* peaks) {
  int heard[9];
  int heardCount = 0;
  for (int ch = 0; ch < melodic; ++ch) {
    if (channelMaySound(chip->channels[ch]))
      heard[heardCount++] = ch;
    else
      clockQuietChannel(chip, chip->channels[ch], clocks);
  }
  for (int at = 0; at < heardCount;) {
    const int groupsLeft = (heardCount - at + 2) / 3;
    const int lanes = (heardCount - at + groupsLeft - 1) / groupsLeft;
    if (lanes == 3)
      renderMelodic<3, Metered>(chip, heard + at, clocks, sums, peaks);
    else if (lanes == 2)
      renderMelodic<2, Metered>(chip, heard + at, clocks, sums, peaks);
    else
      renderMelodic<1, Metered>(chip, heard + at, clocks, sums, peaks);
    at += lanes;
  }
}

FM_INLINE static int16_t clipped(int32_t sum) {
  if (sum > 32767) return 32767;
  if (sum < -32768) return -32768;
  return static_cast<int16_t>(sum);
}

/*
** One block of at most fmBlockMax samples. Every output uses the phases,
** envelope levels and noise bit the previous sample left and the LFO
** values stepped at its start; after the outputs the envelope clock, the
** phase advance and the noise step run. With Metered set each channel's
** output also raises its peak; the samples are the same either way.
*/
template <bool Metered>
static void renderBlock(FmChip* chip, int16_t* buffer, int count, bool rhythm, uint16_t* peaks) {
  FmBlockClocks clocks;
  clockBlock(chip, count, rhythm, clocks);
  int32_t sums[fmBlockMax];
  std::memset(sums, 0, sizeof(int32_t) * static_cast<size_t>(count));
  renderChannels<Metered>(chip, rhythm ? 6 : 9, clocks, sums, peaks);
  if (rhythm) fmRenderRhythm<Metered>(chip, clocks, sums, peaks);
  for (int n = 0; n < count; ++n) buffer[n] = clipped(sums[n]);
}

// The rhythm flag is read once per call: a register write can only come
// between calls.
template <bool Metered>
static void renderSamples(FmChip* chip, int16_t* buffer, int count, uint16_t* peaks) {
  const bool rhythm = (chip->rhythmBits & 0x20) != 0;
  for (int at = 0; at < count; at += fmBlockMax)
    renderBlock<Metered>(chip, buffer + at, std::min(fmBlockMax, count - at), rhythm, peaks);
}

void fmChipRender(FmChip* chip, int16_t* buffer, int count) {
  renderSamples<false>(chip, buffer, count, nullptr);
}

void fmChipRenderMetered(FmChip* chip, int16_t* buffer, int count, uint16_t peaks[9]) {
  renderSamples<true>(chip, buffer, count, peaks);
}

// An index that names no live chip renders nothing.
void fmRender(int index, int16_t* buffer, int count) {
  FmChip* chip = fmTableChip(index);
  if (chip != nullptr) renderSamples<false>(chip, buffer, count, nullptr);
}
