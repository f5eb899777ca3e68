// Sample generation: a call works a block of samples at a time
// (fm_block.h): the block's chip-wide clocks, the envelopes of its
// eighteen operators, then the operators heard side by side as lanes by
// the process's kernels, segment by segment, and last the channels'
// contributions mixed into the output the caller asked for: mono (of the
// channels heard), stereo or one stream per channel, the first two with
// meters when the caller asks for them.
#include "fm_block.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

enum class Output { mono, stereo, stems };

// A call's output (fm_block.h) with the slots of its lane layout.
struct Target {
  int16_t* samples;  // mono: count; stereo: 2 * count
  int32_t* stems;    // 9 * count
  uint16_t* peaks;   // mono or stereo: nine channel peaks to raise, or null
  alignas(32) uint32_t slotMask[fmSlots];
  alignas(32) int32_t gainLeft[fmSlots];
  alignas(32) int32_t gainRight[fmSlots];
};

// The channel whose sound slot s carries in the call's layout, or -1.
int slotChannel(const FmLanes& lanes, int s) {
  return s < fmGroupLanes ? lanes.channel[fmGroupLanes + s]
                          : lanes.channel[fmThirdGroup + s - fmGroupLanes];
}

// Lanes that cannot be heard during the block only move their phases.
void quietLanes(FmLanes& lanes, int first, int count, int from, int to) {
  const auto samples = static_cast<uint32_t>(to - from);
  for (int lane = first; lane < first + count; ++lane)
    lanes.phase[lane] += lanes.step[lane] * samples;
}

/*
** What a call keeps from block to block: the deltas, all 0 between two
** blocks (the kernels set back what they read), and the contributions.
** Both are set to 0 once a call, when first needed, as far as that block
** reaches (no later block of the call is longer): the deltas when a block
** is first heard; the contributions when a lane group first cannot be
** heard, whose slots are then left as they are and taken out of the mix
** by the block's slot masks.
*/
struct Scratch {
  alignas(64) int16_t deltas[fmDeltaRows * fmLaneCount];
  alignas(64) int32_t contributions[fmBlockMax * fmSlots];
  bool deltasClear = false, contributionsClear = false;
};

// The slots of a block: the call's, less those of a group not heard.
struct BlockSlots {
  alignas(32) uint32_t mask[fmSlots];
  alignas(32) int32_t gainLeft[fmSlots];
  alignas(32) int32_t gainRight[fmSlots];
};

/*
** Each channel's sound in each sample, unclipped, from the slots the mask
** lets through: slots 0..7 are channels 0..7 (pads in rhythm mode), and
** group 2's lanes are channel 8's pair, or the bass drum's pair, the
** hi-hat and snare, and the tom-tom and cymbal.
*/
void stemsOf(const FmLanes& lanes, const int32_t* contributions, const uint32_t* slotMask,
             int count, int32_t* stems) {
  uint32_t mask[fmSlots];
  for (int s = 0; s < fmSlots; ++s) mask[s] = slotChannel(lanes, s) >= 0 ? slotMask[s] : 0;
  auto slot = [&](const int32_t* row, int s) {
    return static_cast<int32_t>(static_cast<uint32_t>(row[s]) & mask[s]);
  };
  for (int n = 0; n < count; ++n) {
    const int32_t* row = contributions + ptrdiff_t{n} * fmSlots;
    int32_t* out = stems + 9 * ptrdiff_t{n};
    for (int c = 0; c < fmGroupLanes; ++c) out[c] = slot(row, c);
    if (lanes.rhythm) {
      out[6] = slot(row, 8 + fmBassFirst) + slot(row, 8 + fmBassSecond);
      out[7] = slot(row, 8 + fmHiHat) + slot(row, 8 + fmSnareDrum);
      out[8] = slot(row, 8 + fmTomTom) + slot(row, 8 + fmTopCymbal);
    } else {
      out[8] = slot(row, 8) + slot(row, 9);
    }
  }
}

void raisePeaks(const int32_t* stems, int count, uint16_t* peaks) {
  for (int ch = 0; ch < 9; ++ch) {
    int32_t peak = peaks[ch];
    for (int n = 0; n < count; ++n) peak = std::max(peak, std::abs(stems[9 * n + ch]));
    peaks[ch] = static_cast<uint16_t>(std::min(peak, 65535));
  }
}

template <Output Kind>
void silentOutput(const Target& target, int at, int count) {
  if constexpr (Kind == Output::mono)
    fmClear(target.samples + at, sizeof(int16_t) * static_cast<size_t>(count));
  if constexpr (Kind == Output::stereo)
    fmClear(target.samples + 2 * ptrdiff_t{at}, 2 * sizeof(int16_t) * static_cast<size_t>(count));
  if constexpr (Kind == Output::stems)
    fmClear(target.stems + 9 * ptrdiff_t{at}, 9 * sizeof(int32_t) * static_cast<size_t>(count));
}

/*
** One block of at most fmBlockMax samples. Every output uses the phases,
** envelope levels and noise bit the previous sample left and the LFO
** values stepped at its start; after the outputs the envelope clock, the
** phase advance and the noise step run. A block in which no lane can be
** heard only runs its clocks.
*/
template <Output Kind>
void renderBlock(FmChip* chip, FmLanes& lanes, const FmKernels& kernels, const Target& target,
                 Scratch& scratch, int at, int count) {
  FmBlockClocks clocks;
  fmClockBlock(chip, count, lanes.rhythm, clocks);
  for (int lane = 0; lane < fmLaneCount; ++lane)
    lanes.env16[lane] = lanes.op[lane] != nullptr ? lanes.op[lane]->envLevel * 16 : 0;
  fmMarkAudible(lanes);
  const bool pairs = fmLanesMaySound(lanes, 0, 2 * fmGroupLanes);
  const bool third = fmLanesMaySound(lanes, fmThirdGroup, fmGroupLanes);
  if (!pairs && !third) {
    lanes.levelMoves = fmEnvelopeBlock(chip, clocks, nullptr, nullptr);
    fmMovePhases(chip, lanes, clocks);
    silentOutput<Kind>(target, at, count);
    return;
  }
  int16_t* deltas = scratch.deltas;
  int32_t* contributions = scratch.contributions;
  if (!scratch.deltasClear) {
    fmClear(deltas, sizeof(int16_t) * fmLaneCount * static_cast<size_t>(count));
    scratch.deltasClear = true;
  }
  const uint32_t* slotMask = target.slotMask;
  const int32_t *gainLeft = target.gainLeft, *gainRight = target.gainRight;
  BlockSlots slots;
  if (!pairs || !third) {
    if (!scratch.contributionsClear) {
      fmClear(contributions, sizeof(int32_t) * fmSlots * static_cast<size_t>(count));
      scratch.contributionsClear = true;
    }
    for (int s = 0; s < fmSlots; ++s) {
      const bool heard = s < fmGroupLanes ? pairs : third;
      slots.mask[s] = heard ? target.slotMask[s] : 0;
      slots.gainLeft[s] = heard ? target.gainLeft[s] : 0;
      slots.gainRight[s] = heard ? target.gainRight[s] : 0;
    }
    slotMask = slots.mask;
    gainLeft = slots.gainLeft;
    gainRight = slots.gainRight;
  }
  // Only the lanes that are heard note their level changes.
  int8_t laneOf[18];
  const int8_t* lanesOfMode = fmLaneOfOperator(lanes.rhythm);
  for (int k = 0; k < 18; ++k)
    laneOf[k] = (lanesOfMode[k] < fmThirdGroup ? pairs : third) ? lanesOfMode[k] : int8_t{-1};
  lanes.levelMoves = fmEnvelopeBlock(chip, clocks, laneOf, deltas);

  alignas(64) uint8_t drums[fmBlockMax];
  int from = 0;
  for (int s = 0; s < clocks.segmentCount; ++s) {
    const FmBlockSegment& segment = clocks.segments[s];
    fmRefreshSegment(chip, lanes, segment);
    if (third && lanes.rhythm) fmDrumBits(lanes, clocks, from, segment.end, drums);
    kernels.hear(lanes, from, segment.end, deltas, drums, contributions, pairs, third);
    if (!pairs) quietLanes(lanes, 0, 2 * fmGroupLanes, from, segment.end);
    if (!third) quietLanes(lanes, fmThirdGroup, fmGroupLanes, from, segment.end);
    from = segment.end;
  }

  if constexpr (Kind == Output::mono) {
    kernels.mixMono(contributions, slotMask, count, target.samples + at);
  } else if constexpr (Kind == Output::stereo) {
    kernels.mixStereo(contributions, gainLeft, gainRight, count,
                      target.samples + 2 * ptrdiff_t{at});
  } else {
    stemsOf(lanes, contributions, slotMask, count, target.stems + 9 * ptrdiff_t{at});
  }
  // The meter reads every channel, heard in the mix or not: it leaves out
  // only the slots of a group not heard in the block.
  if (Kind != Output::stems && target.peaks != nullptr) {
    uint32_t sounding[fmSlots];
    for (int s = 0; s < fmSlots; ++s) sounding[s] = (s < fmGroupLanes ? pairs : third) ? ~0u : 0u;
    int32_t stems[fmBlockMax * 9];
    stemsOf(lanes, contributions, sounding, count, stems);
    raisePeaks(stems, count, target.peaks);
  }
}

// The rhythm flag is read once per call: a register write can only come
// between calls. Short calls go sample by sample (fm_short.cpp).
template <Output Kind>
void renderCall(FmChip* chip, const FmOutput& to, int count) {
  if (count <= 0) return;
  if (count <= fmShortCall) {
    fmRenderShort(chip, count, to);
    return;
  }
  const FmKernels& kernels = fmKernels();
  FmLanes lanes;
  fmLoadLanes(chip, (chip->rhythmBits & 0x20) != 0, lanes);
  Target target;
  target.samples = to.samples;
  target.stems = to.stems;
  target.peaks = to.peaks;
  for (int s = 0; s < fmSlots; ++s) {
    const int ch = slotChannel(lanes, s);
    const bool heard = ch >= 0 && ((to.mask >> ch) & 1);
    target.slotMask[s] = heard ? ~0u : 0u;
    target.gainLeft[s] = heard && to.gains != nullptr ? to.gains->left[ch] : 0;
    target.gainRight[s] = heard && to.gains != nullptr ? to.gains->right[ch] : 0;
  }
  Scratch scratch;
  for (int at = 0; at < count; at += fmBlockMax)
    renderBlock<Kind>(chip, lanes, kernels, target, scratch, at, std::min(fmBlockMax, count - at));
  fmStoreLanes(chip, lanes);
}

}  // namespace

void fmChipRender(FmChip* chip, int16_t* buffer, int count) {
  renderCall<Output::mono>(chip, {buffer, nullptr, nullptr, fmAllChannels, nullptr}, count);
}

void fmChipRenderMasked(FmChip* chip, int16_t* buffer, int count, unsigned channelMask) {
  renderCall<Output::mono>(chip, {buffer, nullptr, nullptr, channelMask, nullptr}, count);
}

void fmChipRenderMetered(FmChip* chip, int16_t* buffer, int count, uint16_t peaks[9],
                         unsigned channelMask) {
  renderCall<Output::mono>(chip, {buffer, nullptr, peaks, channelMask, nullptr}, count);
}

void fmChipRenderStems(FmChip* chip, int32_t* stems, int count) {
  renderCall<Output::stems>(chip, {nullptr, stems, nullptr, fmAllChannels, nullptr}, count);
}

void fmChipRenderStereo(FmChip* chip, int16_t* frames, int count, const FmStereoGains& gains,
                        uint16_t peaks[9]) {
  renderCall<Output::stereo>(chip, {frames, nullptr, peaks, fmAllChannels, &gains}, count);
}

FmStereoGains fmStereoGains(const int pans[9], unsigned channelMask) {
  FmStereoGains gains{};
  for (int ch = 0; ch < 9; ++ch) {
    const int pan = std::clamp(pans[ch], -fmPanHard, fmPanHard);
    const bool heard = (channelMask >> ch) & 1;
    gains.left[ch] = static_cast<int16_t>(heard ? fmPanHard - std::max(pan, 0) : 0);
    gains.right[ch] = static_cast<int16_t>(heard ? fmPanHard + std::min(pan, 0) : 0);
  }
  return gains;
}

// An index that names no live chip renders nothing.
void fmRender(int index, int16_t* buffer, int count) {
  FmChip* chip = fmTableChip(index);
  if (chip != nullptr) fmChipRender(chip, buffer, count);
}
