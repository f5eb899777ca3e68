// Tests of the chip's clocks: the tremolo and vibrato oscillators, the
// envelope clock and the envelope steps with their transitions, the phase
// advance with and without vibrato, and the noise register. Most cases set
// record fields directly and run one clock step.
#include "chip_fixture.h"
#include "fm_reference.h"
#include "fm_tables.h"

#include <algorithm>

namespace {

class ClocksTest : public ChipFixture {};

TEST_F(ClocksTest, TremoloPhaseWrapsAt210Entries) {
  const struct {
    uint32_t phase, step, expected;
  } cases[] = {
      {0xD1000000, 0x00FFFFFF, 0xD1FFFFFF},  // the last position of entry 209 stays
      {0xD1000000, 0x01000000, 0x00000000},  // one past it is entry 0
      {0xD1FFFFFF, 0x00000002, 0x00000001},
      {0xFFFFFFF0, 0x00000020, 0x00000010},  // a 32-bit carry needs no pull-back
  };
  for (auto c : cases) {
    chip->tremoloPhase = c.phase;
    chip->tremoloStep = c.step;
    fmStepLfos(chip);
    EXPECT_EQ(chip->tremoloPhase, c.expected) << std::hex << c.phase << " + " << c.step;
  }

  // With the player's step, a long run never reads past entry 209 and
  // reaches both ends of the triangle.
  chip->tremoloStep = 297215;
  chip->tremoloDeep = 0x80;
  int lowest = 99, highest = -1;
  for (int i = 0; i < 100000; ++i) {
    const int level = static_cast<int>(fmStepLfos(chip).tremolo);
    ASSERT_LT(chip->tremoloPhase >> 24, 210u);
    lowest = std::min(lowest, level);
    highest = std::max(highest, level);
  }
  EXPECT_EQ(lowest, 0);
  EXPECT_EQ(highest, 26);
}

TEST_F(ClocksTest, TremoloDepthAndVibratoColumn) {
  // Entry 108 is the peak of 26; the shallow depth is a quarter of it.
  chip->tremoloStep = 0;
  chip->tremoloPhase = 108u << 24;
  chip->tremoloDeep = 0x80;
  EXPECT_EQ(fmStepLfos(chip).tremolo, 26u);
  chip->tremoloDeep = 0;
  EXPECT_EQ(fmStepLfos(chip).tremolo, 6u);

  // The vibrato column is bits 24..26 of the phase, plus 8 for the deep half.
  chip->vibratoStep = 0x100;
  chip->vibratoPhase = 0x2FFFFF00;  // becomes 0x30000000: step 0 of the next cycle
  chip->vibratoDeep = 8;
  EXPECT_EQ(fmStepLfos(chip).column, 8);
  chip->vibratoPhase = 0xFDFFFFFF;
  chip->vibratoDeep = 0;
  EXPECT_EQ(fmStepLfos(chip).column, 6);
}

// The envelope clock turns the step into whole ticks and carries the rest.
TEST_F(ClocksTest, EnvelopeClockTicksOncePerChipSample) {
  chip->envClockStep = 74303;  // 3600000 / 72 / 44100 chip samples, 16.16
  for (uint32_t n = 1; n <= 5000; ++n) {
    fmClockAllEnvelopes(chip);
    ASSERT_EQ(chip->envTick, uint64_t{n} * 74303 / 65536) << "after " << n << " samples";
  }
  chip->envTick = 0;
  chip->envClock = 0;
  chip->envClockStep = 3 * 65536 + 1;
  fmClockAllEnvelopes(chip);
  EXPECT_EQ(chip->envTick, 3u);
  EXPECT_EQ(chip->envClock, 1u);
}

struct EnvCase {
  const char* what;
  uint8_t phase;
  int32_t level;
  uint8_t shift, row;  // installed as the gate and row of every phase
  uint32_t sustainLevel;
  uint8_t hold;
  uint32_t tick;
  int32_t expectedLevel;
  uint8_t expectedPhase;
};

// One envelope step per case, at the given tick. Row 32 is all ones, row
// 40 is 1 1 1 2 1 1 1 2, row 96 all fours, row 104 all eights, row 112 zeros.
const EnvCase envCases[] = {
    {"attack from 511 with the row of eights ends", fmEnvAttack, 511, 0, 104, 0, 0, 1, 0,
     fmEnvDecay},
    {"attack removes inc/8 of the rest", fmEnvAttack, 511, 0, 96, 0, 0, 1, 255, fmEnvAttack},
    {"attack rounds the removal up", fmEnvAttack, 100, 0, 32, 0, 0, 1, 87, fmEnvAttack},
    {"attack at 1 with inc 1 ends", fmEnvAttack, 1, 0, 32, 0, 0, 1, 0, fmEnvDecay},
    {"attack of rate 0 stands", fmEnvAttack, 300, 0, 112, 0, 0, 1, 300, fmEnvAttack},
    {"attack of rate 0 at level 0 ends", fmEnvAttack, 0, 0, 112, 0, 0, 1, 0, fmEnvDecay},
    {"gate shift 2 skips tick 6", fmEnvAttack, 511, 2, 104, 0, 0, 6, 511, fmEnvAttack},
    {"column from the tick: 3 reads a 2", fmEnvDecay, 10, 0, 40, 100, 0, 3, 12, fmEnvDecay},
    {"column from the tick: 4 reads a 1", fmEnvDecay, 10, 0, 40, 100, 0, 4, 11, fmEnvDecay},
    {"column from the shifted tick", fmEnvDecay, 10, 1, 40, 100, 0, 6, 12, fmEnvDecay},
    {"decay reaches the sustain level", fmEnvDecay, 15, 0, 32, 16, 0, 1, 16, fmEnvSustain},
    {"sustain level 0 ends decay at once", fmEnvDecay, 0, 0, 112, 0, 0, 1, 0, fmEnvSustain},
    {"held sustain holds", fmEnvSustain, 200, 0, 96, 0, 0x20, 1, 200, fmEnvSustain},
    {"free sustain falls", fmEnvSustain, 200, 0, 96, 0, 0, 1, 204, fmEnvSustain},
    {"free sustain stops at 511 in sustain", fmEnvSustain, 508, 0, 96, 0, 0, 1, 511, fmEnvSustain},
    {"free sustain may reach 510", fmEnvSustain, 506, 0, 96, 0, 0, 1, 510, fmEnvSustain},
    {"release 507 + 4 ends", fmEnvRelease, 507, 0, 96, 0, 0, 1, 511, fmEnvOff},
    {"release 506 + 4 = 510 goes on", fmEnvRelease, 506, 0, 96, 0, 0, 1, 510, fmEnvRelease},
    {"release gated", fmEnvRelease, 300, 3, 96, 0, 0, 12, 300, fmEnvRelease},
    {"off stays off", fmEnvOff, 400, 0, 104, 0, 0, 1, 400, fmEnvOff},
};

TEST_F(ClocksTest, EnvelopeSteps) {
  for (const EnvCase& c : envCases) {
    FmOperator& o = op(4, 1);
    o.envPhase = c.phase;
    o.envLevel = c.level;
    o.attackShift = o.decayShift = o.releaseShift = c.shift;
    o.attackRow = o.decayRow = o.releaseRow = c.row;
    o.sustainLevel = c.sustainLevel;
    o.sustainHold = c.hold;
    // One tick per call, landing on the case's tick.
    chip->envTick = c.tick - 1;
    chip->envClock = 0;
    chip->envClockStep = chip->envClockPeriod;
    fmClockAllEnvelopes(chip);
    ASSERT_EQ(chip->envTick, c.tick);
    EXPECT_EQ(o.envLevel, c.expectedLevel) << c.what;
    EXPECT_EQ(o.envPhase, c.expectedPhase) << c.what;
  }
}

// Each phase uses its own gate and row: attack, decay, then release for
// both sustain and release.
TEST_F(ClocksTest, EnvelopePhasesReadTheirOwnRates) {
  FmOperator& o = op(0, 0);
  o.attackShift = 0;
  o.attackRow = 104;
  o.decayShift = 0;
  o.decayRow = 96;
  o.releaseShift = 0;
  o.releaseRow = 32;
  o.sustainLevel = 8;
  o.envPhase = fmEnvAttack;
  o.envLevel = 511;
  chip->envClockStep = chip->envClockPeriod;
  const struct {
    int32_t level;
    uint8_t phase;
  } expected[] = {
      {0, fmEnvDecay}, {4, fmEnvDecay}, {8, fmEnvSustain}, {9, fmEnvSustain}, {10, fmEnvSustain}};
  for (auto e : expected) {
    fmClockAllEnvelopes(chip);
    EXPECT_EQ(o.envLevel, e.level);
    EXPECT_EQ(o.envPhase, e.phase);
  }
  o.envPhase = fmEnvRelease;
  fmClockAllEnvelopes(chip);
  EXPECT_EQ(o.envLevel, 11);
}

// After a reset the first tick is tick 1, so a gate shift of 1 or more
// keeps the operator still on it and lets it move on tick 2.
TEST_F(ClocksTest, FirstTickAfterResetIsTickOne) {
  write(0xB0, 0x20);
  FmOperator& o = op(0, 0);
  o.attackShift = 1;
  o.attackRow = 104;
  ASSERT_EQ(o.envPhase, fmEnvAttack);
  ASSERT_EQ(chip->envTick, 0u);
  chip->envClock = 0;
  chip->envClockStep = chip->envClockPeriod;
  fmClockAllEnvelopes(chip);
  EXPECT_EQ(chip->envTick, 1u);
  EXPECT_EQ(o.envLevel, 511);
  fmClockAllEnvelopes(chip);
  EXPECT_EQ(o.envLevel, 0);
  EXPECT_EQ(o.envPhase, fmEnvDecay);
}

TEST_F(ClocksTest, PlainPhaseAdvanceWraps) {
  FmOperator& o = op(2, 1);
  o.phase = 0xFFFF0000;
  o.phaseStep = 0x00030000;
  fmAdvancePhases(chip, 8);
  EXPECT_EQ(o.phase, 0x00020000u);
}

/*
** Vibrato recomputes the step from the F-number moved by the table offset.
** The stored phaseStep is set to a marker so the test sees which path ran:
** it must serve whenever the offset is 0 or vibrato is off.
*/
TEST_F(ClocksTest, VibratoMovesTheFrequencyWord) {
  const uint32_t* steps = chip->fnumStepTable;
  const struct {
    const char* what;
    uint32_t word;
    uint8_t vibratoOn;
    int32_t column;
    uint32_t expectedStep;  // for multiple 2 (one times the frequency)
  } cases[] = {
      {"deep +7 at F-number 0x380, block 3", (3u << 10) | 0x380, 0x40, 8, 2 * (steps[0x387] >> 4)},
      {"shallow -3 at F-number 0x3FF, block 3", (3u << 10) | 0x3FF, 0x40, 4,
       2 * (steps[0x3FC] >> 4)},
      {"a carry moves the block up", (3u << 10) | 0x3FE, 0x40, 8, 2 * (steps[0x005] >> 3)},
      {"a carry out of block 7 wraps to block 0", (7u << 10) | 0x3FF, 0x40, 8,
       2 * (steps[0x006] >> 7)},
      {"offset 0 in column 2", (3u << 10) | 0x3FF, 0x40, 10, 12345},
      {"F-numbers below 128 have no vibrato", (5u << 10) | 0x07F, 0x40, 8, 12345},
      {"vibrato off", (3u << 10) | 0x3FF, 0, 8, 12345},
  };
  for (auto c : cases) {
    FmChannel& channel = chip->channels[5];
    channel.frequencyWord = c.word;
    FmOperator& o = channel.ops[0];
    o.multiple = 2;
    o.vibratoOn = c.vibratoOn;
    o.phaseStep = 12345;
    o.phase = 1000;
    fmAdvancePhases(chip, c.column);
    EXPECT_EQ(o.phase, 1000 + c.expectedStep) << c.what;
  }
}

TEST_F(ClocksTest, NoiseRegister) {
  ASSERT_EQ(chip->noiseShifter, 1u);
  chip->noisePhase = 0;
  chip->noiseStep = 65536;
  fmStepNoise(chip);
  EXPECT_EQ(chip->noiseShifter, 0x400181u);

  // Fractions carry: 1.5 steps a call gives 1, 2, 1, 2, ... shifts.
  chip->noiseStep = 0x18000;
  chip->noisePhase = 0;
  fmStepNoise(chip);
  EXPECT_EQ(chip->noisePhase, 0x8000u);
  fmStepNoise(chip);
  EXPECT_EQ(chip->noisePhase, 0u);

  // A maximal-length register: back to 1 after 2^23 - 1 shifts, not before.
  chip->noiseShifter = 1;
  chip->noiseStep = 65536;
  uint32_t shifts = 0;
  do {
    fmStepNoise(chip);
    ++shifts;
  } while (chip->noiseShifter != 1 && shifts < (1u << 24));
  EXPECT_EQ(shifts, (1u << 23) - 1);
}

// With an output rate of 0 every step value is 0: nothing moves.
TEST_F(ClocksTest, NothingMovesAtRateZero) {
  fmDestroyChips();
  ASSERT_EQ(fmCreateChips(1, 3600000, 0), 0);
  chip = fmTableChip(0);
  write(0x20, 0xC1);  // tremolo, vibrato, multiple 1
  write(0x60, 0xF0);  // the fastest attack
  write(0xBD, 0xC0);
  write(0xA0, 0x80);
  write(0xB0, 0x3F);  // key on, block 7, F-number 0x380
  FmOperator& o = op(0, 0);
  o.phase = 0x12345678;
  int16_t buffer[64];
  fmRender(0, buffer, 64);
  EXPECT_EQ(o.phase, 0x12345678u);
  EXPECT_EQ(o.envLevel, 511);
  EXPECT_EQ(o.envPhase, fmEnvAttack);
  EXPECT_EQ(chip->envTick, 0u);
  EXPECT_EQ(chip->noiseShifter, 1u);
  EXPECT_EQ(chip->tremoloPhase, 0u);
  EXPECT_EQ(chip->vibratoPhase, 0u);
}

}  // namespace
