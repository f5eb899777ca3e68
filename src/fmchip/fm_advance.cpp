// Moving a chip on by a number of samples without making them: every
// clock, phase and envelope goes on as a render would take it, and only the
// operators whose output feeds back into themselves are heard on the way.
#include "fm_block.h"

#include <algorithm>

namespace {

/*
** What a render leaves that depends on the operators' outputs is the
** output history of each channel's first operator (its last two outputs).
** A first operator without feedback computes its output from its phase
** and attenuation alone, so its history after the last two samples of a
** run is those two samples' outputs, whatever it was before: those two
** samples are rendered, and until them such an operator is not heard at
** all. One with feedback hears its own history, so it is heard on every
** sample on the way (its chain); unless it cannot be heard in a block and
** its history is empty, which it then stays.
*/
struct Chains {
  int count = 0;
  int lane[fmGroupLanes + 1];
};

// The chains of the channels in `channels` (bit c: channel c).
Chains chainsOf(const FmLanes& lanes, unsigned channels) {
  Chains chains;
  for (int lane = 0; lane < fmLaneCount; ++lane)
    if (lanes.op[lane] != nullptr && lanes.feedbackShift[lane] != 0 && lanes.audible[lane] &&
        ((channels >> lanes.channel[lane]) & 1) != 0)
      chains.lane[chains.count++] = lane;
  return chains;
}

// A pointer the compiler may not take apart again: it would fold the
// offsets back into the table reads' index sums, one more add on the
// chain each.
template <class T>
FM_INLINE T* opaque(T* p) {
#if defined(__GNUC__)
  asm("" : "+r"(p));
#endif
  return p;
}

/*
** Count chains named by lane over samples from..to-1, by the first
** operator's rule as the kernels' feedBack hears it, and no other lane: a
** share of the channels (fmChipAdvanceShare) hears only its own. Their
** state is kept in registers. Only the chains' columns of the deltas are
** ever noted, so only those go back to 0.
*/
template <int Count>
void hearChains(FmLanes& lanes, const int* lane, int from, int to, int16_t* deltas) {
  uint32_t phase[Count], step[Count], shift[Count];
  int32_t att[Count], h0[Count], h1[Count];
  int column[Count];
  const uint16_t* wave[Count];
  for (int k = 0; k < Count; ++k) {
    const int l = lane[k];
    column[k] = l;
    phase[k] = lanes.phase[l] << 6;
    step[k] = lanes.step[l] << 6;
    shift[k] = lanes.feedbackShift[l] + 6;
    att[k] = lanes.level16[l] + lanes.env16[l];
    h0[k] = lanes.h0[l];
    h1[k] = lanes.h1[l];
    wave[k] = opaque(fmSampleTables.waves + lanes.waveBase[l]);
  }
  const int16_t* amplitudes = fmSampleTables.amplitudes;
  for (int16_t* row = deltas + ptrdiff_t{from} * fmLaneCount;
       row < deltas + ptrdiff_t{to} * fmLaneCount; row += fmLaneCount) {
    for (int k = 0; k < Count; ++k) {
      att[k] += row[column[k]];
      row[column[k]] = 0;
      const uint32_t moved =
          (phase[k] & 0xFFC00000u) + (static_cast<uint32_t>(h0[k] + h1[k]) << shift[k]);
      // The row of the attenuation is found beside the chain, which then
      // waits on the two reads alone.
      const int16_t* row16 = opaque(amplitudes + std::min(att[k], fmSilent16));
      h0[k] = h1[k];
      h1[k] = row16[wave[k][moved >> 22]];
      phase[k] += step[k];
    }
  }
  for (int k = 0; k < Count; ++k) {
    const int l = lane[k];
    lanes.env16[l] = att[k] - lanes.level16[l];
    lanes.h0[l] = h0[k];
    lanes.h1[l] = h1[k];
  }
}

using HearChains = void (*)(FmLanes&, const int*, int, int, int16_t*);
constexpr HearChains hearChainsOf[fmGroupLanes + 2] = {
    nullptr,        hearChains<1>, hearChains<2>, hearChains<3>, hearChains<4>,
    hearChains<5>, hearChains<6>, hearChains<7>, hearChains<8>, hearChains<9>};

// A share's segment: its chains heard, every lane's phase moved.
void hearShare(FmLanes& lanes, const Chains& chains, int from, int to, int16_t* deltas) {
  hearChainsOf[chains.count](lanes, chains.lane, from, to, deltas);
  const auto samples = static_cast<uint32_t>(to - from);
  for (int lane = 0; lane < fmLaneCount; ++lane) lanes.phase[lane] += lanes.step[lane] * samples;
}

/*
** What a call is asked for: the chains of the channels in `heard` (all,
** or a share); and with `only`, nothing else but those channels' first
** operators: a copy whose other operators are thrown away leaves them
** behind (leaveOthers). The chip-wide clocks always move.
*/
struct Share {
  unsigned heard;
  bool only;
};

/*
** One block: the chip-wide clocks, every envelope (the chains' noting
** their changes), then segment by segment the lane groups with a chain
** heard by the first operator's rule and every other lane's phase moved.
*/
void skipBlock(FmChip* chip, FmLanes& lanes, const FmKernels& kernels, int16_t* deltas,
               bool& deltasClear, int count, Share share) {
  FmBlockClocks clocks;
  fmClockBlock(chip, count, false, clocks);
  for (int lane = 0; lane < fmLaneCount; ++lane)
    lanes.env16[lane] = lanes.op[lane] != nullptr ? lanes.op[lane]->envLevel * 16 : 0;
  fmMarkAudible(lanes);
  const Chains chains = chainsOf(lanes, share.heard);
  // Without `only` every envelope steps; with it, the first operators of
  // the share's channels (chains now or later).
  int8_t laneOf[18];
  for (int k = 0; k < 18; ++k)
    laneOf[k] = !share.only || (k % 2 == 0 && ((share.heard >> (k / 2)) & 1) != 0)
                    ? int8_t{-1}
                    : fmEnvelopeLeft;
  if (chains.count == 0) {
    lanes.levelMoves = fmEnvelopeBlock(chip, clocks, share.only ? laneOf : nullptr, nullptr);
    fmMovePhases(chip, lanes, clocks);
    return;
  }
  if (!deltasClear) {
    fmClear(deltas, sizeof(int16_t) * fmLaneCount * static_cast<size_t>(count));
    deltasClear = true;
  }
  const int8_t* lanesOfMode = fmLaneOfOperator(lanes.rhythm);
  bool chained[fmLaneCount] = {};  // the lanes whose level changes are noted
  for (int k = 0; k < chains.count; ++k) chained[chains.lane[k]] = true;
  for (int k = 0; k < 18; ++k)
    if (chained[lanesOfMode[k]]) laneOf[k] = lanesOfMode[k];
  lanes.levelMoves = fmEnvelopeBlock(chip, clocks, laneOf, deltas);

  bool first = false, third = false;
  for (int k = 0; k < chains.count; ++k) (chains.lane[k] < fmGroupLanes ? first : third) = true;
  const bool whole = share.heard == fmAllChannels;
  int from = 0;
  for (int s = 0; s < clocks.segmentCount; ++s) {
    const FmBlockSegment& segment = clocks.segments[s];
    fmRefreshSegment(chip, lanes, segment);
    if (!whole) {
      hearShare(lanes, chains, from, segment.end, deltas);
      from = segment.end;
      continue;
    }
    kernels.feedBack(lanes, from, segment.end, deltas, first, third);
    const auto samples = static_cast<uint32_t>(segment.end - from);
    for (int lane = 0; lane < fmLaneCount; ++lane) {
      const bool moved = lane < fmGroupLanes ? first : lane >= fmThirdGroup && third;
      if (!moved) lanes.phase[lane] += lanes.step[lane] * samples;
    }
    from = segment.end;
  }
}

/*
** A copy keeps only its channels' first operators (their feedback chains,
** now or later): every other lane becomes a pad, which no refresh, phase
** move or store touches.
*/
void leaveOthers(FmLanes& lanes, unsigned channels) {
  const int8_t* lanesOfMode = fmLaneOfOperator(lanes.rhythm);
  bool kept[fmLaneCount] = {};
  for (size_t c = 0; c < 9; ++c)
    if (((channels >> c) & 1) != 0) kept[lanesOfMode[2 * c]] = true;
  for (int lane = 0; lane < fmLaneCount; ++lane)
    if (!kept[lane]) lanes.op[lane] = nullptr;
}

// The rhythm flag is read once: a register write can only come between
// calls.
void skip(FmChip* chip, int64_t count, Share share) {
  const FmKernels& kernels = fmKernels();
  FmLanes lanes;
  fmLoadLanes(chip, (chip->rhythmBits & 0x20) != 0, lanes);
  if (share.only) leaveOthers(lanes, share.heard);
  alignas(64) int16_t deltas[fmDeltaRows * fmLaneCount];
  bool deltasClear = false;
  for (int64_t at = 0; at < count; at += fmBlockMax)
    skipBlock(chip, lanes, kernels, deltas, deltasClear,
              static_cast<int>(std::min<int64_t>(fmBlockMax, count - at)), share);
  fmStoreLanes(chip, lanes);
}

}  // namespace

void fmChipAdvance(FmChip* chip, int64_t count) {
  fmChipAdvanceShare(chip, count, fmAllChannels, false);
}

/*
** The last two samples are rendered whole: what the channels outside the
** share get from their stale histories there does not matter, as their
** histories do not.
*/
void fmChipAdvanceShare(FmChip* chip, int64_t count, unsigned channels, bool only) {
  if (count <= 0) return;
  const int64_t skipped = std::max<int64_t>(count - 2, 0);
  if (skipped > 0) skip(chip, skipped, Share{channels & fmAllChannels, only});
  int16_t last[2];
  fmChipRender(chip, last, static_cast<int>(count - skipped));
}

void fmChipHistories(const FmChip* chip, FmHistories* histories) {
  for (int c = 0; c < 9; ++c) {
    histories->previous[c] = chip->channels[c].ops[0].previousOutput;
    histories->last[c] = chip->channels[c].ops[0].lastOutput;
  }
}

void fmChipSetHistories(FmChip* chip, const FmHistories* histories, unsigned channels) {
  for (int c = 0; c < 9; ++c) {
    if (((channels >> c) & 1) == 0) continue;
    chip->channels[c].ops[0].previousOutput = histories->previous[c];
    chip->channels[c].ops[0].lastOutput = histories->last[c];
  }
}
