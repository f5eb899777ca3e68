// The sample loop in AVX2, eight lanes to a register: every operator of a
// group gathers its waveform entry and its amplitude in one instruction
// each. Built for machines that have AVX2 and run only there (fm_path.cpp
// asks the processor); it gives what the scalar loop gives, lane for lane.
#include "fm_block.h"

#if FM_X86

#include <immintrin.h>

#define FM_AVX2 __attribute__((target("avx2")))

namespace {

using V = __m256i;

FM_INLINE FM_AVX2 V load(const void* p) { return _mm256_load_si256(static_cast<const V*>(p)); }
FM_INLINE FM_AVX2 void store(void* p, V v) { _mm256_store_si256(static_cast<V*>(p), v); }
FM_INLINE FM_AVX2 V all(int32_t x) { return _mm256_set1_epi32(x); }

// Eight lanes' deltas, widened, from eight int16 at p.
FM_INLINE FM_AVX2 V deltasAt(const int16_t* p) {
  return _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

FM_INLINE FM_AVX2 V gather(const int32_t* table, V index) {
  return _mm256_i32gather_epi32(table, index, 4);
}

// The amplitude at level16 (clamped at the silent row) of the waveform
// entry at each lane's wave index.
FM_INLINE FM_AVX2 V lookup(V level16, V waveIndex) {
  return gather(fmAmplitudes32, _mm256_add_epi32(gather(waveTables, waveIndex), level16));
}

/*
** Inside a kernel a lane's phase is kept shifted left by 6, so that its
** wave position (bits 16..25) is the top ten bits and a shift right by 22
** takes it with nothing to mask; the bits lost at the top take no part in
** any sum's low 26 bits. The lanes' own phases move by step * samples at
** the end.
**
** A first operator's position is that of its phase with the fraction
** cleared plus (h0 + h1) << feedbackShift, here << feedbackShift + 6; a
** feedback shift of 0 means none, which a variable shift gives for a
** count of 32 or more. A modulated lane's position moves by its partner's
** earlier output: << 22 here, or a count of 32 where it is not modulated.
*/
constexpr int phaseShift = 6;

FM_INLINE FM_AVX2 V countsWhere(const uint32_t* on, V counts) {
  const V zero = _mm256_setzero_si256();
  return _mm256_blendv_epi8(counts, all(32), _mm256_cmpeq_epi32(load(on), zero));
}

FM_INLINE FM_AVX2 V feedbackCounts(const uint32_t* shifts) {
  return countsWhere(shifts, _mm256_add_epi32(load(shifts), all(phaseShift)));
}

FM_INLINE FM_AVX2 V modulationCounts(const uint32_t* modulated) {
  return countsWhere(modulated, all(16 + phaseShift));
}

FM_INLINE FM_AVX2 V shiftedPhases(const uint32_t* phase) {
  return _mm256_slli_epi32(load(phase), phaseShift);
}

FM_INLINE FM_AVX2 void advancePhases(uint32_t* phase, const uint32_t* step, int samples) {
  const V moved = _mm256_mullo_epi32(load(step), all(samples));
  store(phase, _mm256_add_epi32(load(phase), moved));
}

FM_INLINE FM_AVX2 V position(V shifted) { return _mm256_srli_epi32(shifted, 32 - 10); }

FM_INLINE FM_AVX2 V feedbackMoved(V phase, V h0, V h1, V counts) {
  const V cleared = _mm256_and_si256(phase, all(static_cast<int32_t>(0xFFC00000u)));
  return _mm256_add_epi32(cleared, _mm256_sllv_epi32(_mm256_add_epi32(h0, h1), counts));
}

/*
** A lane's attenuation, level16 + env16, moves by the deltas of each
** sample; the kernels keep the sum and give env16 back at the end.
*/
FM_INLINE FM_AVX2 V clampedLevel(V attenuation) {
  return _mm256_min_epi32(attenuation, all(fmSilent16));
}

/*
** Groups 0 and 1 in registers: channel c's first operator in lane c of
** the first group, its second in lane c of the second.
*/
struct Pairs {
  V phase0, phase1, step0, step1, att0, att1, h0, h1, wave0, wave1, feedback, modulation, additive;

  FM_AVX2 explicit Pairs(const FmLanes& lanes) {
    phase0 = shiftedPhases(lanes.phase);
    phase1 = shiftedPhases(lanes.phase + 8);
    step0 = _mm256_slli_epi32(load(lanes.step), phaseShift);
    step1 = _mm256_slli_epi32(load(lanes.step + 8), phaseShift);
    att0 = _mm256_add_epi32(load(lanes.level16), load(lanes.env16));
    att1 = _mm256_add_epi32(load(lanes.level16 + 8), load(lanes.env16 + 8));
    h0 = load(lanes.h0);
    h1 = load(lanes.h1);
    wave0 = load(lanes.waveBase);
    wave1 = load(lanes.waveBase + 8);
    feedback = feedbackCounts(lanes.feedbackShift);
    modulation = modulationCounts(lanes.modulated + 8);
    additive = load(lanes.additive);
  }

  FM_INLINE FM_AVX2 void sample(int16_t* delta, int32_t* slots) {
    att0 = _mm256_add_epi32(att0, deltasAt(delta));
    att1 = _mm256_add_epi32(att1, deltasAt(delta + 8));
    _mm256_storeu_si256(reinterpret_cast<V*>(delta), _mm256_setzero_si256());
    const V p0 = position(feedbackMoved(phase0, h0, h1, feedback));
    const V first = lookup(clampedLevel(att0), _mm256_or_si256(p0, wave0));
    const V p1 = position(_mm256_add_epi32(phase1, _mm256_sllv_epi32(h1, modulation)));
    const V second = lookup(clampedLevel(att1), _mm256_or_si256(p1, wave1));
    store(slots, _mm256_add_epi32(second, _mm256_and_si256(h1, additive)));
    h0 = h1;
    h1 = first;
    phase0 = _mm256_add_epi32(phase0, step0);
    phase1 = _mm256_add_epi32(phase1, step1);
  }

  FM_AVX2 void storeBack(FmLanes& lanes, int samples) const {
    advancePhases(lanes.phase, lanes.step, samples);
    advancePhases(lanes.phase + 8, lanes.step + 8, samples);
    store(lanes.env16, _mm256_sub_epi32(att0, load(lanes.level16)));
    store(lanes.env16 + 8, _mm256_sub_epi32(att1, load(lanes.level16 + 8)));
    store(lanes.h0, h0);
    store(lanes.h1, h1);
  }
};

/*
** Group 2 by the general rule: lane 1 is moved by lane 0's earlier
** output where modulated; in rhythm mode the fixed lanes take the
** sample's positions and the drums are heard doubled.
*/
template <bool Rhythm>
struct Third {
  static constexpr int g = fmThirdGroup;
  V phase, step, att, h0, h1, wave, feedback, modulation, additive, scale, fixed, heardMask;

  FM_AVX2 explicit Third(const FmLanes& lanes) {
    phase = shiftedPhases(lanes.phase + g);
    step = _mm256_slli_epi32(load(lanes.step + g), phaseShift);
    att = _mm256_add_epi32(load(lanes.level16 + g), load(lanes.env16 + g));
    h0 = load(lanes.h0 + g);
    h1 = load(lanes.h1 + g);
    wave = load(lanes.waveBase + g);
    feedback = feedbackCounts(lanes.feedbackShift + g);
    modulation = modulationCounts(lanes.modulated + g);
    additive = load(lanes.additive + g);
    scale = load(lanes.scale + g);
    fixed = load(lanes.fixed + g);
    heardMask = _mm256_cmpgt_epi32(scale, _mm256_setzero_si256());  // scale 1 outside rhythm
  }

  FM_INLINE FM_AVX2 void sample(int16_t* delta, uint8_t drums, int32_t* slots) {
    att = _mm256_add_epi32(att, deltasAt(delta));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(delta), _mm_setzero_si128());
    const V partner = _mm256_shuffle_epi32(h1, _MM_SHUFFLE(3, 2, 0, 0));
    V p = position(_mm256_add_epi32(feedbackMoved(phase, h0, h1, feedback),
                                    _mm256_sllv_epi32(partner, modulation)));
    if constexpr (Rhythm) p = _mm256_blendv_epi8(p, load(fmDrumPositions.positions[drums]), fixed);
    const V output = lookup(clampedLevel(att), _mm256_or_si256(p, wave));
    const V heard =
        Rhythm ? _mm256_mullo_epi32(output, scale) : _mm256_and_si256(output, heardMask);
    store(slots, _mm256_add_epi32(heard, _mm256_and_si256(h1, additive)));
    h0 = h1;
    h1 = output;
    phase = _mm256_add_epi32(phase, step);
  }

  FM_AVX2 void storeBack(FmLanes& lanes, int samples) const {
    advancePhases(lanes.phase + g, lanes.step + g, samples);
    store(lanes.env16 + g, _mm256_sub_epi32(att, load(lanes.level16 + g)));
    store(lanes.h0 + g, h0);
    store(lanes.h1 + g, h1);
  }
};

/*
** The groups heard in one loop: the feedback chain of each group waits on
** its table reads from one sample to the next, and two chains in one loop
** wait at the same time.
*/
template <bool HearPairs, bool HearThird, bool Rhythm>
FM_AVX2 void hearIn(FmLanes& lanes, int from, int to, int16_t* deltas, const uint8_t* drums,
                    int32_t* contributions) {
  Pairs pairs(lanes);
  Third<Rhythm> third(lanes);
  for (int n = from; n < to; ++n) {
    int16_t* row = deltas + ptrdiff_t{n} * fmLaneCount;
    int32_t* slots = contributions + ptrdiff_t{n} * fmSlots;
    if constexpr (HearPairs) pairs.sample(row, slots);
    if constexpr (HearThird)
      third.sample(row + fmThirdGroup, Rhythm ? drums[n] : 0, slots + fmGroupLanes);
  }
  if constexpr (HearPairs) pairs.storeBack(lanes, to - from);
  if constexpr (HearThird) third.storeBack(lanes, to - from);
}

FM_AVX2 void hear(FmLanes& lanes, int from, int to, int16_t* deltas, const uint8_t* drums,
                  int32_t* contributions, bool hearPairs, bool hearThird) {
  if (hearPairs && hearThird) {
    if (lanes.rhythm)
      hearIn<true, true, true>(lanes, from, to, deltas, drums, contributions);
    else
      hearIn<true, true, false>(lanes, from, to, deltas, drums, contributions);
  } else if (hearPairs) {
    hearIn<true, false, false>(lanes, from, to, deltas, drums, contributions);
  } else if (lanes.rhythm) {
    hearIn<false, true, true>(lanes, from, to, deltas, drums, contributions);
  } else {
    hearIn<false, true, false>(lanes, from, to, deltas, drums, contributions);
  }
}

/*
** The sums of eight samples' rows of eight lanes, transposed into one
** register by three rounds of pairwise adds: lane k is row k's sum.
*/
FM_INLINE FM_AVX2 V rowSums(const V* rows) {
  const V a = _mm256_hadd_epi32(rows[0], rows[1]), b = _mm256_hadd_epi32(rows[2], rows[3]);
  const V c = _mm256_hadd_epi32(rows[4], rows[5]), d = _mm256_hadd_epi32(rows[6], rows[7]);
  const V ab = _mm256_hadd_epi32(a, b), cd = _mm256_hadd_epi32(c, d);
  return _mm256_add_epi32(_mm256_permute2x128_si256(ab, cd, 0x20),
                          _mm256_permute2x128_si256(ab, cd, 0x31));
}

// Eight 32-bit sums clipped to 16 bits (a saturating pack), in order.
FM_INLINE FM_AVX2 void storeClipped(int16_t* out, V sums) {
  const V packed = _mm256_permute4x64_epi64(_mm256_packs_epi32(sums, sums), 0x08);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(packed));
}

FM_AVX2 void mixMono(const int32_t* contributions, const uint32_t* slotMask, int count,
                     int16_t* out) {
  const V mask0 = _mm256_loadu_si256(reinterpret_cast<const V*>(slotMask));
  const V mask1 = _mm256_loadu_si256(reinterpret_cast<const V*>(slotMask + 8));
  int n = 0;
  for (; n + 8 <= count; n += 8) {
    V rows[8];
    for (int k = 0; k < 8; ++k) {
      const int32_t* row = contributions + ptrdiff_t{n + k} * fmSlots;
      rows[k] = _mm256_add_epi32(_mm256_and_si256(load(row), mask0),
                                 _mm256_and_si256(load(row + 8), mask1));
    }
    storeClipped(out + n, rowSums(rows));
  }
  // The last few samples as the portable loop mixes them.
  if (n < count)
    fmScalarKernels.mixMono(contributions + ptrdiff_t{n} * fmSlots, slotMask, count - n, out + n);
}

FM_AVX2 void mixStereo(const int32_t* contributions, const int32_t* gainLeft,
                       const int32_t* gainRight, int count, int16_t* frames) {
  const V left0 = _mm256_loadu_si256(reinterpret_cast<const V*>(gainLeft));
  const V left1 = _mm256_loadu_si256(reinterpret_cast<const V*>(gainLeft + 8));
  const V right0 = _mm256_loadu_si256(reinterpret_cast<const V*>(gainRight));
  const V right1 = _mm256_loadu_si256(reinterpret_cast<const V*>(gainRight + 8));
  const V half = all(128);
  int n = 0;
  for (; n + 8 <= count; n += 8) {
    V lefts[8], rights[8];
    for (int k = 0; k < 8; ++k) {
      const int32_t* row = contributions + ptrdiff_t{n + k} * fmSlots;
      const V a = load(row), b = load(row + 8);
      lefts[k] = _mm256_add_epi32(_mm256_mullo_epi32(a, left0), _mm256_mullo_epi32(b, left1));
      rights[k] = _mm256_add_epi32(_mm256_mullo_epi32(a, right0), _mm256_mullo_epi32(b, right1));
    }
    const V left = _mm256_srai_epi32(_mm256_add_epi32(rowSums(lefts), half), 8);
    const V right = _mm256_srai_epi32(_mm256_add_epi32(rowSums(rights), half), 8);
    // Interleaved and clipped: the pack keeps 128-bit halves apart, so the
    // two halves of the unpacked pairs come out in order.
    const V low = _mm256_unpacklo_epi32(left, right), high = _mm256_unpackhi_epi32(left, right);
    const V packed = _mm256_packs_epi32(low, high);
    _mm256_storeu_si256(reinterpret_cast<V*>(frames + 2 * ptrdiff_t{n}), packed);
  }
  if (n < count)
    fmScalarKernels.mixStereo(contributions + ptrdiff_t{n} * fmSlots, gainLeft, gainRight,
                              count - n, frames + 2 * ptrdiff_t{n});
}

}  // namespace

const FmKernels fmAvx2Kernels = {"avx2", hear, fmFeedBackScalar, mixMono, mixStereo};

#endif
