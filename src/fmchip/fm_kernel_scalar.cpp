// The sample loop in plain C++, one lane after another: the path for every
// machine, and the statement of what the vector paths compute lane by lane.
#include "fm_block.h"

#include <algorithm>
#include <cstring>

namespace {

// An operator's output: the amplitude at its level (times 16, clamped at
// the silent row) plus the waveform entry at wave position p.
FM_INLINE int32_t lookup(int32_t level16, uint32_t waveBase, uint32_t p) {
  return fmSampleTables
      .amplitudes[static_cast<size_t>(level16) + fmSampleTables.waves[waveBase + p]];
}

/*
** A pair of lanes, one channel's two operators, as it stands between two
** samples: the phases, the attenuations (times 16) and the first
** operator's output history.
*/
struct PairState {
  uint32_t phase0, phase1;
  int32_t att0, att1;
  int32_t h0, h1;
};

/*
** The pair over samples from..to-1: the first operator's output history
** moves on every sample, and the output computed one sample ago is what
** the channel hears now, added to the sum (additive) or to the second
** operator's wave position (FM). The channel's sound goes to one slot;
** Scale doubles it for the bass drum. With Moving the levels move by the
** deltas before each sample; without, they stand for the whole run, so
** their rows of the amplitude table are found once.
*/
template <int Scale, bool Moving>
FM_INLINE void pairRun(const FmLanes& lanes, int a, int b, int from, int to, const int16_t* deltas,
                       int32_t* slot, PairState& st) {
  const int16_t* amplitudes = fmSampleTables.amplitudes;
  const uint16_t* wave0 = fmSampleTables.waves + lanes.waveBase[a];
  const uint16_t* wave1 = fmSampleTables.waves + lanes.waveBase[b];
  uint32_t phase0 = st.phase0, phase1 = st.phase1;
  const uint32_t step0 = lanes.step[a], step1 = lanes.step[b];
  int32_t att0 = st.att0, att1 = st.att1;
  const int16_t* row0 = amplitudes + std::min(att0, fmSilent16);
  const int16_t* row1 = amplitudes + std::min(att1, fmSilent16);
  int32_t h0 = st.h0, h1 = st.h1;
  // The feedback as a factor: 1 << feedbackShift, or 0 for none.
  const uint32_t factor = lanes.feedbackShift[a] == 0 ? 0u : 1u << lanes.feedbackShift[a];
  const uint32_t modulated = lanes.modulated[b], additive = lanes.additive[a];
  const int16_t* row = deltas + ptrdiff_t{from} * fmLaneCount;
  int32_t* out = slot + ptrdiff_t{from} * fmSlots;
  for (int n = from; n < to; ++n, row += fmLaneCount, out += fmSlots) {
    if constexpr (Moving) {
      att0 += row[a];
      att1 += row[b];
      row0 = amplitudes + std::min(att0, fmSilent16);
      row1 = amplitudes + std::min(att1, fmSilent16);
    }
    const uint32_t moved = (phase0 & 0xFFFF0000u) + static_cast<uint32_t>(h0 + h1) * factor;
    const int32_t first = row0[wave0[(moved >> 16) & 1023]];
    const uint32_t p1 = ((phase1 >> 16) + (static_cast<uint32_t>(h1) & modulated)) & 1023;
    *out = row1[wave1[p1]] * Scale + static_cast<int32_t>(static_cast<uint32_t>(h1) & additive);
    h0 = h1;
    h1 = first;
    phase0 += step0;
    phase1 += step1;
  }
  st = {phase0, phase1, att0, att1, h0, h1};
}

// The pair over samples from..to-1; a channel that cannot be heard only
// moves its phases.
template <int Scale>
void hearPair(FmLanes& lanes, int a, int b, int from, int to, const int16_t* deltas,
              int32_t* slot) {
  if (!lanes.audible[a] && !lanes.audible[b]) {
    const auto samples = static_cast<uint32_t>(to - from);
    lanes.phase[a] += lanes.step[a] * samples;
    lanes.phase[b] += lanes.step[b] * samples;
    for (int n = from; n < to; ++n) slot[ptrdiff_t{n} * fmSlots] = 0;
    return;
  }
  PairState st{lanes.phase[a],
               lanes.phase[b],
               lanes.level16[a] + lanes.env16[a],
               lanes.level16[b] + lanes.env16[b],
               lanes.h0[a],
               lanes.h1[a]};
  if (((lanes.levelMoves >> a) | (lanes.levelMoves >> b)) & 1)
    pairRun<Scale, true>(lanes, a, b, from, to, deltas, slot, st);
  else
    pairRun<Scale, false>(lanes, a, b, from, to, deltas, slot, st);
  lanes.phase[a] = st.phase0;
  lanes.phase[b] = st.phase1;
  lanes.env16[a] = st.att0 - lanes.level16[a];
  lanes.env16[b] = st.att1 - lanes.level16[b];
  lanes.h0[a] = st.h0;
  lanes.h1[a] = st.h1;
}

// Groups 0 and 1: channel c's first operator in lane c, its second in lane
// 8 + c, its sound in slot c.
void hearPairs(FmLanes& lanes, int from, int to, int16_t* deltas, int32_t* contributions) {
  for (int c = 0; c < fmGroupLanes; ++c)
    hearPair<1>(lanes, c, fmGroupLanes + c, from, to, deltas, contributions + c);
}

/*
** A drum of one operator, heard doubled: the hi-hat, snare and cymbal at
** the sample's fixed position, the tom-tom at its own phase.
*/
void hearDrum(FmLanes& lanes, int j, int from, int to, int16_t* deltas, const uint8_t* drums,
              int32_t* slot) {
  const int lane = fmThirdGroup + j;
  uint32_t phase = lanes.phase[lane];
  const uint32_t step = lanes.step[lane], wave = lanes.waveBase[lane];
  int32_t att = lanes.level16[lane] + lanes.env16[lane];
  const bool fixed = lanes.fixed[lane] != 0;
  for (int n = from; n < to; ++n) {
    att += deltas[ptrdiff_t{n} * fmLaneCount + lane];
    const uint32_t p = fixed ? fmDrumPositions.positions[drums[n]][j] : (phase >> 16) & 1023;
    slot[ptrdiff_t{n} * fmSlots] = 2 * lookup(std::min(att, fmSilent16), wave, p);
    phase += step;
  }
  lanes.phase[lane] = phase;
  lanes.env16[lane] = att - lanes.level16[lane];
}

/*
** Group 2: channel 8's pair into slot 8, or the rhythm section: the bass
** drum's pair (its first operator only modulates) into slot 8 and the four
** single drums into slots 10..13. The other slots are 0.
*/
void hearThird(FmLanes& lanes, int from, int to, int16_t* deltas, const uint8_t* drums,
               int32_t* contributions) {
  int32_t* slots = contributions + fmGroupLanes;
  const int g = fmThirdGroup;
  if (lanes.rhythm) {
    hearPair<2>(lanes, g + fmBassFirst, g + fmBassSecond, from, to, deltas, slots);
    for (int j = fmHiHat; j < fmDrumLanes; ++j)
      hearDrum(lanes, j, from, to, deltas, drums, slots + j);
  } else {
    hearPair<1>(lanes, g, g + 1, from, to, deltas, slots);
  }
  const int used = lanes.rhythm ? fmDrumLanes : 1;
  for (int n = from; n < to; ++n) {
    int32_t* row = slots + ptrdiff_t{n} * fmSlots;
    row[1] = 0;
    for (int j = used; j < fmGroupLanes; ++j) row[j] = 0;
  }
}

FM_INLINE int16_t clipped(int32_t sum) {
  return static_cast<int16_t>(std::clamp<int32_t>(sum, -32768, 32767));
}

void mixMono(const int32_t* contributions, const uint32_t* slotMask, int count, int16_t* out) {
  for (int n = 0; n < count; ++n) {
    int32_t sum = 0;
    for (int s = 0; s < fmSlots; ++s)
      sum +=
          static_cast<int32_t>(static_cast<uint32_t>(contributions[n * fmSlots + s]) & slotMask[s]);
    out[n] = clipped(sum);
  }
}

void mixStereo(const int32_t* contributions, const int32_t* gainLeft, const int32_t* gainRight,
               int count, int16_t* frames) {
  for (int n = 0; n < count; ++n) {
    int32_t left = 0, right = 0;
    for (int s = 0; s < fmSlots; ++s) {
      left += contributions[n * fmSlots + s] * gainLeft[s];
      right += contributions[n * fmSlots + s] * gainRight[s];
    }
    frames[2 * ptrdiff_t{n}] = clipped((left + 128) >> 8);
    frames[2 * ptrdiff_t{n} + 1] = clipped((right + 128) >> 8);
  }
}

/*
** The first operators of groups 0 and 2 (lanes 0..7 and 16, with First and
** Third) over samples from..to-1, a sample of each in turn, so that their
** table reads overlap in time: the first operator's rule of hearPair, the
** level moved by the deltas. Every lane named is heard, feedback or not
** (without it the rule is right all the same); the lanes are fixed so
** that their state is kept in registers.
*/
template <bool First, bool Third>
void hearFirsts(FmLanes& lanes, int from, int to, int16_t* deltas) {
  constexpr int count = (First ? fmGroupLanes : 0) + (Third ? 1 : 0);
  constexpr auto laneOf = [](int k) { return First && k < fmGroupLanes ? k : fmThirdGroup; };
  // A phase is kept shifted left by 6, its wave position the top ten bits
  // (the bits lost take no part in the position), and the feedback shift
  // as a factor, 1 << (feedbackShift + 6), or 0 for none.
  uint32_t phase[count], step[count], factor[count];
  int32_t att[count], h0[count], h1[count];
  const uint16_t* wave[count];
  for (int k = 0; k < count; ++k) {
    const int lane = laneOf(k);
    phase[k] = lanes.phase[lane] << 6;
    step[k] = lanes.step[lane] << 6;
    factor[k] = lanes.feedbackShift[lane] == 0 ? 0u : 1u << (lanes.feedbackShift[lane] + 6);
    att[k] = lanes.level16[lane] + lanes.env16[lane];
    h0[k] = lanes.h0[lane];
    h1[k] = lanes.h1[lane];
    wave[k] = fmSampleTables.waves + lanes.waveBase[lane];
  }
  const int16_t* amplitudes = fmSampleTables.amplitudes;
  for (int16_t* row = deltas + ptrdiff_t{from} * fmLaneCount;
       row < deltas + ptrdiff_t{to} * fmLaneCount; row += fmLaneCount) {
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC unroll 9
#endif
    for (int k = 0; k < count; ++k) {
      att[k] += row[laneOf(k)];
      const uint32_t moved =
          (phase[k] & 0xFFC00000u) + static_cast<uint32_t>(h0[k] + h1[k]) * factor[k];
      h0[k] = h1[k];
      h1[k] = amplitudes[std::min(att[k], fmSilent16) + wave[k][moved >> 22]];
      phase[k] += step[k];
    }
  }
  // The rows read go back to 0 (whole rows: the other lanes' were).
  fmClear(deltas + ptrdiff_t{from} * fmLaneCount,
          sizeof(int16_t) * fmLaneCount * static_cast<size_t>(to - from));
  const auto samples = static_cast<uint32_t>(to - from);
  for (int k = 0; k < count; ++k) {
    const int lane = laneOf(k);
    lanes.phase[lane] += lanes.step[lane] * samples;
    lanes.env16[lane] = att[k] - lanes.level16[lane];
    lanes.h0[lane] = h0[k];
    lanes.h1[lane] = h1[k];
  }
}

// The deltas' rows go back to 0 whole at the end (a quiet group's lanes
// note nothing).
void hear(FmLanes& lanes, int from, int to, int16_t* deltas, const uint8_t* drums,
          int32_t* contributions, bool pairs, bool third) {
  if (pairs) hearPairs(lanes, from, to, deltas, contributions);
  if (third) hearThird(lanes, from, to, deltas, drums, contributions);
  fmClear(deltas + ptrdiff_t{from} * fmLaneCount,
          sizeof(int16_t) * fmLaneCount * static_cast<size_t>(to - from));
}

}  // namespace

/*
** For moving the chip on: groups 0 and 2 by the first operator's rule.
** Group 2's other lanes (channel 8's second operator, the drums but the
** bass drum's first) only move their phases.
*/
void fmFeedBackScalar(FmLanes& lanes, int from, int to, int16_t* deltas, bool first, bool third) {
  if (first && third)
    hearFirsts<true, true>(lanes, from, to, deltas);
  else if (first)
    hearFirsts<true, false>(lanes, from, to, deltas);
  else if (third)
    hearFirsts<false, true>(lanes, from, to, deltas);
  if (third)
    for (int lane = fmThirdGroup + 1; lane < fmLaneCount; ++lane)
      lanes.phase[lane] += lanes.step[lane] * static_cast<uint32_t>(to - from);
}

const FmKernels fmScalarKernels = {"scalar", hear, fmFeedBackScalar, mixMono, mixStereo};
