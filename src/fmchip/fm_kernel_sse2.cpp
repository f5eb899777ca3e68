// The sample loop in SSE2, the instruction set every x86-64 processor has:
// a group of eight operators in one register of 16-bit lanes (every
// level, output and wave index of the loop fits 16 bits), the phases in
// two registers of 32-bit lanes. SSE2 has no gather, so each operator's
// two table reads take a lane out and put the value in; everything else
// is done eight lanes at once. It gives what the scalar loop gives, lane
// for lane.
#include "fm_block.h"

#if FM_X86

#include <emmintrin.h>

namespace {

using X = __m128i;

FM_INLINE X load(const void* p) { return _mm_load_si128(static_cast<const X*>(p)); }
FM_INLINE void store(void* p, X v) { _mm_store_si128(static_cast<X*>(p), v); }
FM_INLINE X all16(int16_t x) { return _mm_set1_epi16(x); }

// Eight 32-bit lanes at p as eight 16-bit lanes (every value fits).
FM_INLINE X narrow(const void* p) {
  const auto* q = static_cast<const int32_t*>(p);
  return _mm_packs_epi32(load(q), load(q + 4));
}

// Eight 16-bit lanes widened into 32-bit lanes at p.
FM_INLINE void widen(void* p, X v) {
  auto* q = static_cast<int32_t*>(p);
  const X sign = _mm_srai_epi16(v, 15);
  store(q, _mm_unpacklo_epi16(v, sign));
  store(q + 4, _mm_unpackhi_epi16(v, sign));
}

// Table entries at each of the first Lanes 16-bit indices.
template <int Lanes, typename T>
FM_INLINE X gather(const T* table, X index) {
  X v = index;
  if constexpr (Lanes > 0) v = _mm_insert_epi16(v, table[_mm_extract_epi16(index, 0)], 0);
  if constexpr (Lanes > 1) v = _mm_insert_epi16(v, table[_mm_extract_epi16(index, 1)], 1);
  if constexpr (Lanes > 2) v = _mm_insert_epi16(v, table[_mm_extract_epi16(index, 2)], 2);
  if constexpr (Lanes > 3) v = _mm_insert_epi16(v, table[_mm_extract_epi16(index, 3)], 3);
  if constexpr (Lanes > 4) v = _mm_insert_epi16(v, table[_mm_extract_epi16(index, 4)], 4);
  if constexpr (Lanes > 5) v = _mm_insert_epi16(v, table[_mm_extract_epi16(index, 5)], 5);
  if constexpr (Lanes > 6) v = _mm_insert_epi16(v, table[_mm_extract_epi16(index, 6)], 6);
  if constexpr (Lanes > 7) v = _mm_insert_epi16(v, table[_mm_extract_epi16(index, 7)], 7);
  return v;
}

template <int Lanes>
FM_INLINE X lookup(X level, X waveIndex) {
  const X entries = gather<Lanes>(fmSampleTables.waves, waveIndex);
  return gather<Lanes>(fmSampleTables.amplitudes, _mm_add_epi16(entries, level));
}

/*
** Bits 16..25 of each phase: the 32-bit lanes shifted down and packed
** (the arithmetic shift keeps the pack from saturating; the bits above 9
** are masked off where the position is formed).
*/
FM_INLINE X positions(X low, X high) {
  return _mm_packs_epi32(_mm_srai_epi32(low, 16), _mm_srai_epi32(high, 16));
}

/*
** A group of eight lanes in registers. The feedback moves a first
** operator's position by (h0 + h1) << feedbackShift >> 16, the high half
** of (h0 + h1) times 2^feedbackShift; a factor of 0 is no feedback.
*/
struct Group {
  X phaseLow, phaseHigh, stepLow, stepHigh;
  X att, h0, h1, wave, factor, modulated, additive, scale, fixed;

  explicit Group(const FmLanes& lanes, int first) {
    phaseLow = load(lanes.phase + first);
    phaseHigh = load(lanes.phase + first + 4);
    stepLow = load(lanes.step + first);
    stepHigh = load(lanes.step + first + 4);
    att = _mm_add_epi16(narrow(lanes.level16 + first), narrow(lanes.env16 + first));
    h0 = narrow(lanes.h0 + first);
    h1 = narrow(lanes.h1 + first);
    wave = narrow(lanes.waveBase + first);
    alignas(16) int32_t factors[fmGroupLanes];
    for (int k = 0; k < fmGroupLanes; ++k) {
      const uint32_t shift = lanes.feedbackShift[first + k];
      factors[k] = shift == 0 ? 0 : int32_t{1} << shift;
    }
    factor = narrow(factors);
    modulated = narrow(lanes.modulated + first);
    additive = narrow(lanes.additive + first);
    scale = narrow(lanes.scale + first);
    fixed = narrow(lanes.fixed + first);
  }

  FM_INLINE X feedbackPosition() const {
    const X moved = _mm_mulhi_epi16(_mm_add_epi16(h0, h1), factor);
    return _mm_and_si128(_mm_add_epi16(positions(phaseLow, phaseHigh), moved), all16(1023));
  }

  FM_INLINE void advance() {
    phaseLow = _mm_add_epi32(phaseLow, stepLow);
    phaseHigh = _mm_add_epi32(phaseHigh, stepHigh);
  }

  void storeBack(FmLanes& lanes, int first) const {
    store(lanes.phase + first, phaseLow);
    store(lanes.phase + first + 4, phaseHigh);
    alignas(16) int32_t sums[fmGroupLanes];
    widen(sums, att);
    for (int k = 0; k < fmGroupLanes; ++k)
      lanes.env16[first + k] = sums[k] - lanes.level16[first + k];
    widen(lanes.h0 + first, h0);
    widen(lanes.h1 + first, h1);
  }
};

FM_INLINE X clampedLevel(X att) { return _mm_min_epi16(att, all16(fmSilent16)); }

FM_INLINE X takeDeltas(int16_t* row) {
  const X d = load(row);
  store(row, _mm_setzero_si128());
  return d;
}

void hearPairs(FmLanes& lanes, int from, int to, int16_t* deltas, int32_t* contributions) {
  Group first(lanes, 0), second(lanes, fmGroupLanes);
  for (int n = from; n < to; ++n) {
    int16_t* row = deltas + ptrdiff_t{n} * fmLaneCount;
    first.att = _mm_add_epi16(first.att, takeDeltas(row));
    second.att = _mm_add_epi16(second.att, takeDeltas(row + fmGroupLanes));
    const X earlier = first.h1;
    const X output =
        lookup<8>(clampedLevel(first.att), _mm_or_si128(first.feedbackPosition(), first.wave));
    const X p1 = _mm_and_si128(_mm_add_epi16(positions(second.phaseLow, second.phaseHigh),
                                             _mm_and_si128(earlier, second.modulated)),
                               all16(1023));
    const X heard = lookup<8>(clampedLevel(second.att), _mm_or_si128(p1, second.wave));
    widen(contributions + ptrdiff_t{n} * fmSlots,
          _mm_add_epi16(heard, _mm_and_si128(earlier, first.additive)));
    first.h0 = earlier;
    first.h1 = output;
    first.advance();
    second.advance();
  }
  first.storeBack(lanes, 0);
  second.storeBack(lanes, fmGroupLanes);
}

// The rhythm positions in 16-bit lanes.
struct alignas(16) DrumPositions16 {
  int16_t positions[8][fmGroupLanes];
};
constexpr DrumPositions16 drumPositions16 = [] {
  DrumPositions16 table{};
  for (int bits = 0; bits < 8; ++bits)
    for (int j = 0; j < fmGroupLanes; ++j)
      table.positions[bits][j] = static_cast<int16_t>(fmDrumPositions.positions[bits][j]);
  return table;
}();

/*
** Group 2 by the general rule, on its first Lanes lanes: lane 1 is moved
** by lane 0's earlier output where modulated; in rhythm mode the fixed
** lanes take the sample's positions.
*/
template <int Lanes, bool Rhythm>
void hearThirdIn(FmLanes& lanes, int from, int to, int16_t* deltas, const uint8_t* drums,
                 int32_t* contributions) {
  Group group(lanes, fmThirdGroup);
  for (int n = from; n < to; ++n) {
    group.att =
        _mm_add_epi16(group.att, takeDeltas(deltas + ptrdiff_t{n} * fmLaneCount + fmThirdGroup));
    const X earlier = group.h1;
    const X partner = _mm_shufflelo_epi16(earlier, _MM_SHUFFLE(3, 2, 0, 0));
    X p = _mm_and_si128(
        _mm_add_epi16(group.feedbackPosition(), _mm_and_si128(partner, group.modulated)),
        all16(1023));
    if constexpr (Rhythm) {
      const X fixed = load(drumPositions16.positions[drums[n]]);
      p = _mm_or_si128(_mm_and_si128(group.fixed, fixed), _mm_andnot_si128(group.fixed, p));
    }
    const X output = lookup<Lanes>(clampedLevel(group.att), _mm_or_si128(p, group.wave));
    // Lanes past the first Lanes hold no operator: their slots are 0.
    const X heard = _mm_mullo_epi16(output, group.scale);
    widen(contributions + ptrdiff_t{n} * fmSlots + fmGroupLanes,
          _mm_add_epi16(heard, _mm_and_si128(earlier, group.additive)));
    group.h0 = earlier;
    group.h1 = output;
    group.advance();
  }
  group.storeBack(lanes, fmThirdGroup);
}

void hearThird(FmLanes& lanes, int from, int to, int16_t* deltas, const uint8_t* drums,
               int32_t* contributions) {
  if (lanes.rhythm)
    hearThirdIn<fmDrumLanes, true>(lanes, from, to, deltas, drums, contributions);
  else
    hearThirdIn<2, false>(lanes, from, to, deltas, drums, contributions);
}

/*
** Four samples' rows of four partial sums, transposed and added: lane k is
** row k's sum.
*/
FM_INLINE X rowSums(X a, X b, X c, X d) {
  const X ab0 = _mm_unpacklo_epi32(a, b), ab1 = _mm_unpackhi_epi32(a, b);
  const X cd0 = _mm_unpacklo_epi32(c, d), cd1 = _mm_unpackhi_epi32(c, d);
  const X ab = _mm_add_epi32(ab0, ab1), cd = _mm_add_epi32(cd0, cd1);
  return _mm_add_epi32(_mm_unpacklo_epi64(ab, cd), _mm_unpackhi_epi64(ab, cd));
}

// A sample's sixteen slots, masked, as four partial sums.
FM_INLINE X maskedRow(const int32_t* row, const X* mask) {
  const X a =
      _mm_add_epi32(_mm_and_si128(load(row), mask[0]), _mm_and_si128(load(row + 4), mask[1]));
  const X b =
      _mm_add_epi32(_mm_and_si128(load(row + 8), mask[2]), _mm_and_si128(load(row + 12), mask[3]));
  return _mm_add_epi32(a, b);
}

void mixMono(const int32_t* contributions, const uint32_t* slotMask, int count, int16_t* out) {
  X mask[4];
  for (int k = 0; k < 4; ++k) mask[k] = _mm_loadu_si128(reinterpret_cast<const X*>(slotMask) + k);
  int n = 0;
  for (; n + 4 <= count; n += 4) {
    const int32_t* row = contributions + ptrdiff_t{n} * fmSlots;
    const X sums = rowSums(maskedRow(row, mask), maskedRow(row + fmSlots, mask),
                           maskedRow(row + ptrdiff_t{2} * fmSlots, mask),
                           maskedRow(row + ptrdiff_t{3} * fmSlots, mask));
    _mm_storel_epi64(reinterpret_cast<X*>(out + n), _mm_packs_epi32(sums, sums));
  }
  if (n < count)
    fmScalarKernels.mixMono(contributions + ptrdiff_t{n} * fmSlots, slotMask, count - n, out + n);
}

// A sample's sixteen slots times their 16-bit gains, as four partial sums
// (every contribution and gain fits 16 bits).
FM_INLINE X weightedRow(const int32_t* row, X gainLow, X gainHigh) {
  const X low = _mm_packs_epi32(load(row), load(row + 4));
  const X high = _mm_packs_epi32(load(row + 8), load(row + 12));
  return _mm_add_epi32(_mm_madd_epi16(low, gainLow), _mm_madd_epi16(high, gainHigh));
}

void mixStereo(const int32_t* contributions, const int32_t* gainLeft, const int32_t* gainRight,
               int count, int16_t* frames) {
  const X leftLow = narrow(gainLeft), leftHigh = narrow(gainLeft + 8);
  const X rightLow = narrow(gainRight), rightHigh = narrow(gainRight + 8);
  const X half = _mm_set1_epi32(128);
  int n = 0;
  for (; n + 4 <= count; n += 4) {
    const int32_t* row = contributions + ptrdiff_t{n} * fmSlots;
    X sides[2];
    for (int side = 0; side < 2; ++side) {
      const X low = side == 0 ? leftLow : rightLow, high = side == 0 ? leftHigh : rightHigh;
      const X sums = rowSums(weightedRow(row, low, high), weightedRow(row + fmSlots, low, high),
                             weightedRow(row + ptrdiff_t{2} * fmSlots, low, high),
                             weightedRow(row + ptrdiff_t{3} * fmSlots, low, high));
      sides[side] = _mm_srai_epi32(_mm_add_epi32(sums, half), 8);
    }
    const X pairs = _mm_packs_epi32(_mm_unpacklo_epi32(sides[0], sides[1]),
                                    _mm_unpackhi_epi32(sides[0], sides[1]));
    _mm_storeu_si128(reinterpret_cast<X*>(frames + 2 * ptrdiff_t{n}), pairs);
  }
  if (n < count)
    fmScalarKernels.mixStereo(contributions + ptrdiff_t{n} * fmSlots, gainLeft, gainRight,
                              count - n, frames + 2 * ptrdiff_t{n});
}

void hear(FmLanes& lanes, int from, int to, int16_t* deltas, const uint8_t* drums,
          int32_t* contributions, bool pairs, bool third) {
  if (pairs) hearPairs(lanes, from, to, deltas, contributions);
  if (third) hearThird(lanes, from, to, deltas, drums, contributions);
}

}  // namespace

const FmKernels fmSse2Kernels = {"sse2", hear, fmFeedBackScalar, mixMono, mixStereo};

#endif
