// The envelopes of a block of samples: each operator steps only on the
// ticks that pass its gate, found by arithmetic, and each change of its
// level is noted at the sample that first hears it.
#include "fm_block.h"

#include <algorithm>

namespace {

/*
** Where an operator's level changes go. A change on tick number r of the
** block is heard from the sample after the one whose ticks include r, and
** noted in that sample's row of the deltas (there is one row past the
** block's samples for the ticks after its last one, which no kernel
** reads). The row is kept in a table by tick number for the usual clocks
** (a tick or two a sample), found by a search for clocks far faster than
** the output rate, or not kept at all.
*/
struct NoChanges {
  void add(uint32_t, int32_t) const {}
};

struct TabledChanges {
  int16_t* column;        // deltas + lane: a row of fmLaneCount a sample
  const uint16_t* place;  // by tick number: row * fmLaneCount
  void add(uint32_t r, int32_t change) const {
    int16_t& delta = column[place[r]];
    delta = static_cast<int16_t>(delta + change * 16);
  }
};

struct SearchedChanges {
  int16_t* column;
  const FmBlockClocks* clocks;
  void add(uint32_t r, int32_t change) const {
    const uint32_t* ticks = clocks->ticks;
    const auto n = std::lower_bound(ticks, ticks + clocks->count, r) - ticks;
    int16_t& delta = column[(n + 1) * fmLaneCount];
    delta = static_cast<int16_t>(delta + change * 16);
  }
};

/*
** Whether no step of the operator's phase changes anything: an increment
** row of zeros (rate 0) holds an attack above level 0, a decay short of its
** sustain level, a sustain, and a release below 511; a sustain at 511 falls
** no further.
*/
bool stands(const FmOperator& op, uint32_t row) {
  constexpr uint32_t stillRow = 112;
  switch (op.envPhase) {
    case fmEnvAttack:
      return row == stillRow && op.envLevel > 0;
    case fmEnvDecay:
      return row == stillRow && static_cast<uint32_t>(op.envLevel) < op.sustainLevel;
    case fmEnvSustain:
      return row == stillRow || op.envLevel >= 511;
    default:
      return row == stillRow && op.envLevel <= 510;
  }
}

/*
** The steps of one phase from tick number r on, every stride-th tick, up to
** the last tick of the block or the step that ends the phase. Returns the
** tick number after the last step made. Each phase has its loop, the rule
** of fmEnvelopeApply with the phase fixed.
*/
template <class Changes>
uint32_t stepPhase(FmOperator& op, uint32_t base, uint32_t r, uint32_t total, uint32_t shift,
                   uint32_t row, const Changes& changes) {
  const uint32_t stride = 1u << shift;
  const uint8_t* incs = envStepTable.data() + row;
  int32_t level = op.envLevel;
  switch (op.envPhase) {
    case fmEnvAttack:
      for (; r <= total; r += stride) {
        const int32_t inc = incs[((base + r) >> shift) & 7];
        const int32_t next = level + ((~level * inc) >> 3);
        if (next <= 0) {
          changes.add(r, -level);
          level = 0;
          op.envPhase = fmEnvDecay;
          r += 1;
          break;
        }
        changes.add(r, next - level);
        level = next;
      }
      break;
    case fmEnvDecay:
      for (; r <= total; r += stride) {
        const int32_t inc = incs[((base + r) >> shift) & 7];
        changes.add(r, inc);
        level += inc;
        if (static_cast<uint32_t>(level) >= op.sustainLevel) {
          op.envPhase = fmEnvSustain;
          r += 1;
          break;
        }
      }
      break;
    case fmEnvSustain:
      for (; r <= total; r += stride) {
        const int32_t next = std::min(level + incs[((base + r) >> shift) & 7], 511);
        changes.add(r, next - level);
        level = next;
        if (level == 511) {
          r = total + 1;  // it falls no further
          break;
        }
      }
      break;
    default:
      for (; r <= total; r += stride) {
        const int32_t next = level + incs[((base + r) >> shift) & 7];
        if (next > 510) {
          changes.add(r, 511 - level);
          level = 511;
          op.envPhase = fmEnvOff;
          r += 1;
          break;
        }
        changes.add(r, next - level);
        level = next;
      }
      break;
  }
  op.envLevel = level;
  return r;
}

/*
** One operator over the block's ticks base + 1 .. base + total: a phase
** whose gate shift is s steps on the tick numbers that are multiples of
** 2^s, so the first is found by arithmetic and the others follow every 2^s
** ticks; a step that ends the phase hands the next tick to the next phase.
*/
template <class Changes>
void stepOperator(FmOperator& op, uint32_t base, uint32_t total, const Changes& changes) {
  uint32_t r = 1;
  while (r <= total) {
    uint32_t shift, row;
    if (!fmEnvelopeGate(op, shift, row) || stands(op, row)) return;
    r += (0u - (base + r)) & ((1u << shift) - 1);
    r = stepPhase(op, base, r, total, shift, row, changes);
  }
}

// The tick number -> place table of a block whose ticks number at most
// maxTicks.
constexpr uint32_t maxTicks = 4 * fmBlockMax;
static_assert(fmDeltaRows * fmLaneCount <= 65536);
void tickPlaces(const FmBlockClocks& clocks, uint16_t* place) {
  uint32_t r = 1;
  for (int n = 0; n < clocks.count; ++n) {
    const auto at = static_cast<uint16_t>((n + 1) * fmLaneCount);
    for (const uint32_t last = clocks.ticks[n]; r <= last; ++r) place[r] = at;
  }
}

}  // namespace

bool fmEnvelopesStand(const FmChip* chip) {
  for (const FmChannel& channel : chip->channels)
    if (fmEnvelopeMoves(channel.ops[0]) || fmEnvelopeMoves(channel.ops[1])) return false;
  return true;
}

void fmEnvelopeBlock(FmChip* chip, const FmBlockClocks& clocks, const int8_t* laneOf,
                     int16_t* deltas) {
  const uint32_t total = clocks.total;
  if (total == 0 || fmEnvelopesStand(chip)) return;  // the tick counter moved with the clocks
  const uint32_t base = clocks.envTick;
  uint16_t places[maxTicks + 1];
  const bool tabled = deltas != nullptr && total <= maxTicks;
  if (tabled) tickPlaces(clocks, places);
  for (int k = 0; k < 18; ++k) {
    FmOperator& op = chip->channels[k / 2].ops[k % 2];
    if (!fmEnvelopeMoves(op)) continue;
    if (deltas == nullptr || laneOf[k] < 0)
      stepOperator(op, base, total, NoChanges{});
    else if (tabled)
      stepOperator(op, base, total, TabledChanges{deltas + laneOf[k], places});
    else
      stepOperator(op, base, total, SearchedChanges{deltas + laneOf[k], &clocks});
  }
}
