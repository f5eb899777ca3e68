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

Chains chainsOf(const FmLanes& lanes) {
  Chains chains;
  for (int lane = 0; lane < fmLaneCount; ++lane)
    if (lanes.op[lane] != nullptr && lanes.feedbackShift[lane] != 0 && lanes.audible[lane])
      chains.lane[chains.count++] = lane;
  return chains;
}

/*
** One block: the chip-wide clocks, every envelope (the chains' noting
** their changes), then segment by segment the lane groups with a chain
** heard by the first operator's rule and every other lane's phase moved.
*/
void skipBlock(FmChip* chip, FmLanes& lanes, const FmKernels& kernels, int16_t* deltas,
               bool& deltasClear, int count) {
  FmBlockClocks clocks;
  fmClockBlock(chip, count, false, clocks);
  for (int lane = 0; lane < fmLaneCount; ++lane)
    lanes.env16[lane] = lanes.op[lane] != nullptr ? lanes.op[lane]->envLevel * 16 : 0;
  fmMarkAudible(lanes);
  const Chains chains = chainsOf(lanes);
  if (chains.count == 0) {
    lanes.levelMoves = fmEnvelopeBlock(chip, clocks, nullptr, nullptr);
    fmMovePhases(chip, lanes, clocks);
    return;
  }
  if (!deltasClear) {
    fmClear(deltas, sizeof(int16_t) * fmLaneCount * static_cast<size_t>(count));
    deltasClear = true;
  }
  int8_t laneOf[18];
  const int8_t* lanesOfMode = fmLaneOfOperator(lanes.rhythm);
  bool chained[fmLaneCount] = {};  // the lanes whose level changes are noted
  for (int k = 0; k < chains.count; ++k) chained[chains.lane[k]] = true;
  for (int k = 0; k < 18; ++k) laneOf[k] = chained[lanesOfMode[k]] ? lanesOfMode[k] : int8_t{-1};
  lanes.levelMoves = fmEnvelopeBlock(chip, clocks, laneOf, deltas);

  bool first = false, third = false;
  for (int k = 0; k < chains.count; ++k) (chains.lane[k] < fmGroupLanes ? first : third) = true;
  int from = 0;
  for (int s = 0; s < clocks.segmentCount; ++s) {
    const FmBlockSegment& segment = clocks.segments[s];
    fmRefreshSegment(chip, lanes, segment);
    kernels.feedBack(lanes, from, segment.end, deltas, first, third);
    const auto samples = static_cast<uint32_t>(segment.end - from);
    for (int lane = 0; lane < fmLaneCount; ++lane) {
      const bool moved = lane < fmGroupLanes ? first : lane >= fmThirdGroup && third;
      if (!moved) lanes.phase[lane] += lanes.step[lane] * samples;
    }
    from = segment.end;
  }
}

// The rhythm flag is read once: a register write can only come between
// calls.
void skip(FmChip* chip, int64_t count) {
  const FmKernels& kernels = fmKernels();
  FmLanes lanes;
  fmLoadLanes(chip, (chip->rhythmBits & 0x20) != 0, lanes);
  alignas(64) int16_t deltas[fmDeltaRows * fmLaneCount];
  bool deltasClear = false;
  for (int64_t at = 0; at < count; at += fmBlockMax)
    skipBlock(chip, lanes, kernels, deltas, deltasClear,
              static_cast<int>(std::min<int64_t>(fmBlockMax, count - at)));
  fmStoreLanes(chip, lanes);
}

}  // namespace

void fmChipAdvance(FmChip* chip, int64_t count) {
  if (count <= 0) return;
  const int64_t skipped = std::max<int64_t>(count - 2, 0);
  if (skipped > 0) skip(chip, skipped);
  int16_t last[2];
  fmChipRender(chip, last, static_cast<int>(count - skipped));
}
