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
** reads). In closed form that row is ceil((r * 65536 - start) / step),
** the first n + 1 with (start + (n + 1) * step) >> 16 >= r; otherwise the
** counted ticks are searched. Or the changes are not kept at all.
*/
struct NoChanges {
  void add(uint32_t, int32_t) const {}
};

/*
** The division by the block's step as a multiplication: with M =
** floor((2^64 - 1) / step) + 1, (x * M) >> 64 is floor(x / step) for every
** 32-bit x and step from 2 up, the error of M / 2^64 against 1 / step
** being too small to carry past the next whole number.
*/
class StepDivision {
 public:
#if defined(__SIZEOF_INT128__)
  explicit StepDivision(uint32_t step) : magic_(~uint64_t{0} / step + 1) {}
  uint32_t of(uint32_t x) const {
    return static_cast<uint32_t>((static_cast<unsigned __int128>(x) * magic_) >> 64);
  }

 private:
  uint64_t magic_;
#else
  explicit StepDivision(uint32_t step) : step_(step) {}
  uint32_t of(uint32_t x) const { return x / step_; }

 private:
  uint32_t step_;
#endif
};

struct ClosedChanges {
  int16_t* column;  // deltas + lane: a row of fmLaneCount a sample
  uint32_t below;   // start + 1: row = floor((r * 65536 - below) / step) + 1
  const StepDivision* division;
  void add(uint32_t r, int32_t change) const {
    const size_t row = division->of((r << 16) - below) + 1;
    int16_t& delta = column[row * fmLaneCount];
    delta = static_cast<int16_t>(delta + change * 16);
  }
};

// The closed form's row by a 64-bit division, for clocks far faster than
// the output rate.
struct DividedChanges {
  int16_t* column;
  uint32_t start, step;
  void add(uint32_t r, int32_t change) const {
    const uint64_t row = ((uint64_t{r} << 16) - start - 1) / step + 1;
    int16_t& delta = column[row * fmLaneCount];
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
** Returns whether it made any step (only a step changes the level).
*/
template <class Changes>
bool stepOperator(FmOperator& op, uint32_t base, uint32_t total, const Changes& changes) {
  uint32_t r = 1;
  bool stepped = false;
  while (r <= total) {
    uint32_t shift, row;
    if (!fmEnvelopeGate(op, shift, row) || stands(op, row)) break;
    r += (0u - (base + r)) & ((1u << shift) - 1);
    stepped = stepped || r <= total;
    r = stepPhase(op, base, r, total, shift, row, changes);
  }
  return stepped;
}

}  // namespace

bool fmEnvelopesStand(const FmChip* chip) {
  for (const FmChannel& channel : chip->channels)
    if (fmEnvelopeMoves(channel.ops[0]) || fmEnvelopeMoves(channel.ops[1])) return false;
  return true;
}

uint32_t fmEnvelopeBlock(FmChip* chip, const FmBlockClocks& clocks, const int8_t* laneOf,
                         int16_t* deltas) {
  const uint32_t total = clocks.total;
  if (total == 0 || fmEnvelopesStand(chip)) return 0;  // the tick counter moved with the clocks
  const uint32_t base = clocks.envTick;
  // The closed form's rows by multiplication while r * 65536 fits 32 bits.
  const bool multiplied = clocks.closed && clocks.step >= 2 && total < 65536;
  const StepDivision division(multiplied ? clocks.step : 2);
  uint32_t moved = 0;
  for (int k = 0; k < 18; ++k) {
    FmOperator& op = chip->channels[k / 2].ops[k % 2];
    if ((laneOf != nullptr && laneOf[k] == fmEnvelopeLeft) || !fmEnvelopeMoves(op)) continue;
    if (deltas == nullptr || laneOf[k] < 0) {
      stepOperator(op, base, total, NoChanges{});
      continue;
    }
    bool stepped;
    if (multiplied)
      stepped = stepOperator(op, base, total,
                             ClosedChanges{deltas + laneOf[k], clocks.start + 1, &division});
    else if (clocks.closed)
      stepped = stepOperator(op, base, total,
                             DividedChanges{deltas + laneOf[k], clocks.start, clocks.step});
    else
      stepped = stepOperator(op, base, total, SearchedChanges{deltas + laneOf[k], &clocks});
    if (stepped) moved |= 1u << laneOf[k];
  }
  return moved;
}
