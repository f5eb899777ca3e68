// Tests of the chip's tables: the shared amplitude and waveform tables built
// at the first creation, and the step values each instance derives from its
// clock and rate. The constant tables are checked by static_asserts.
#include "chip_fixture.h"
#include "fm_tables.h"

namespace {

class TablesTest : public ChipFixture {};

// Values of the table rule (floor of 65536 / 2^((j+1)/256), a sixteenth of
// it rounded to even) at a few points.
TEST_F(TablesTest, AmplitudeRowZeroFallsFrom4084To2048InSignedPairs) {
  const struct {
    int j, v;
  } cases[] = {{0, 4084}, {1, 4074}, {127, 2896}, {128, 2888}, {254, 2054}, {255, 2048}};
  for (auto c : cases) {
    EXPECT_EQ(amplitudeTable[2 * c.j], c.v) << "j " << c.j;
    EXPECT_EQ(amplitudeTable[2 * c.j + 1], -c.v) << "j " << c.j;
  }
  for (int j = 1; j < 256; ++j) {
    EXPECT_LE(amplitudeTable[2 * j], amplitudeTable[2 * j - 2]) << "j " << j;
    EXPECT_EQ(amplitudeTable[2 * j] % 2, 0) << "j " << j;
  }
}

TEST_F(TablesTest, AmplitudeRowsShiftTheRowZeroValue) {
  for (int k = 1; k < 12; ++k) {
    for (int j = 0; j < 256; ++j) {
      ASSERT_EQ(amplitudeTable[512 * k + 2 * j], amplitudeTable[2 * j] >> k)
          << "row " << k << " j " << j;
      ASSERT_EQ(amplitudeTable[512 * k + 2 * j + 1], -(amplitudeTable[2 * j] >> k))
          << "row " << k << " j " << j;
    }
  }
  // The last row still holds 4084 >> 11 = 1, and 2048 >> 11 = 1.
  EXPECT_EQ(amplitudeTable[512 * 11], 1);
  EXPECT_EQ(amplitudeTable[amplitudeSize - 2], 1);
}

// Sine entries: twice the rounded attenuation of |sin| in 1/256 halvings,
// odd on the negative half-cycle, at a few positions of the rule.
TEST_F(TablesTest, SineEntries) {
  const struct {
    int k, entry;
  } cases[] = {
      {0, 4274}, {1, 3462},   {64, 704},   {128, 254}, {170, 106}, {255, 0},
      {256, 0},  {511, 4274}, {512, 4275}, {600, 489}, {768, 1},   {1023, 4275},
  };
  for (auto c : cases) EXPECT_EQ(waveTables[c.k], c.entry) << "k " << c.k;
  for (int k = 0; k < 512; ++k) {
    EXPECT_EQ(waveTables[k] % 2, 0) << "positive half, k " << k;
    EXPECT_EQ(waveTables[k + 512] % 2, 1) << "negative half, k " << k;
  }
}

TEST_F(TablesTest, DerivedWaveformsReuseTheSineOrAreSilent) {
  const int32_t* sine = waveTables;
  for (int k = 0; k < 1024; ++k) {
    EXPECT_EQ(waveTables[1024 + k], k < 512 ? sine[k] : silentWave) << "half sine " << k;
    EXPECT_EQ(waveTables[2048 + k], sine[k % 512]) << "rectified " << k;
    EXPECT_EQ(waveTables[3072 + k], (k / 256) % 2 ? silentWave : sine[k % 256]) << "pulses " << k;
  }
  // The silent marker lands outside the amplitude table even at level 0.
  EXPECT_GE(silentWave, amplitudeSize);
}

TEST_F(TablesTest, StepValuesAtThePlayersClockAndRate) {
  EXPECT_NEAR(chip->stepScale, 1.1337868, 1e-7);
  EXPECT_NEAR(chip->timerUnit, 20e-6, 1e-15);
  const struct {
    const char* name;
    uint32_t got, want;
  } cases[] = {
      {"fnumStepTable[0]", chip->fnumStepTable[0], 0},
      {"fnumStepTable[1]", chip->fnumStepTable[1], 4643},
      {"fnumStepTable[1023]", chip->fnumStepTable[1023], 4750802},
      {"tremoloStep", chip->tremoloStep, 297215},
      {"vibratoStep", chip->vibratoStep, 18575},
      {"envClockStep", chip->envClockStep, 74303},
      {"noiseStep", chip->noiseStep, 74303},
      {"envClockPeriod", chip->envClockPeriod, 65536},
  };
  for (auto c : cases) EXPECT_EQ(c.got, c.want) << c.name;
  EXPECT_EQ(chip->clock, 3600000);
  EXPECT_EQ(chip->rate, 44100);
  EXPECT_EQ(chip->waveSelectCapable, 1);
}

TEST(TablesStandalone, RateZeroStopsEveryStep) {
  ASSERT_EQ(fmCreateChips(1, 3600000, 0), 0);
  FmChip* chip = fmTableChip(0);
  ASSERT_NE(chip, nullptr);
  EXPECT_EQ(chip->stepScale, 0.0);
  EXPECT_EQ(chip->tremoloStep, 0u);
  EXPECT_EQ(chip->vibratoStep, 0u);
  EXPECT_EQ(chip->envClockStep, 0u);
  EXPECT_EQ(chip->noiseStep, 0u);
  for (uint32_t step : chip->fnumStepTable) ASSERT_EQ(step, 0u);
  EXPECT_NEAR(chip->timerUnit, 20e-6, 1e-15);  // the timers still follow the clock
  fmDestroyChips();
}

// Extreme but legal arguments: a step too large for 32 bits keeps its low
// 32 bits (as the F-number steps do) instead of overflowing a conversion, a
// negative one wraps, and a zero clock gives a zero timer unit, not infinity.
TEST(TablesStandalone, ExtremeClockAndRateStayDefined) {
  const struct {
    int clock, rate;
    uint32_t envClockStep;
    double timerUnit;
  } cases[] = {
      {2147483647, 1, 477217678u, 72.0 / 2147483647},  // trunc(2^31-1 / 72 * 65536) mod 2^32
      {-3600000, 44100, 4294892993u, -20e-6},          // -74303 mod 2^32
      {0, 44100, 0u, 0.0},
  };
  for (auto c : cases) {
    ASSERT_EQ(fmCreateChips(1, c.clock, c.rate), 0);
    FmChip* chip = fmTableChip(0);
    ASSERT_NE(chip, nullptr);
    EXPECT_EQ(chip->envClockStep, c.envClockStep) << c.clock << "/" << c.rate;
    EXPECT_NEAR(chip->timerUnit, c.timerUnit, 1e-15) << c.clock << "/" << c.rate;
    fmDestroyChips();
  }
}

}  // namespace
