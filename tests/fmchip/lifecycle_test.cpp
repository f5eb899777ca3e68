// Tests of the chip's lifecycle: creating and destroying instances, the
// refusals, recovery from a failed allocation, index checks, and the
// power-on state a reset leaves.
#include "chip_fixture.h"

#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// Fails the allocation numbered failAt (0-based) and counts every call.
int allocations = 0;
// With -1 no call number ever matches, so each allocation goes through to calloc.
int failAt = -1;
void* failingAllocation(size_t count, size_t size) {
  // The post-increment compares the call's own number and counts the failing call too, so a
  // failure at number 1 leaves allocations at 2.
  return allocations++ == failAt ? nullptr : std::calloc(count, size);
}

// A count of 0 is a success that leaves chipCount at 0, and it is that 0 which keeps the table
// open for a later create.
TEST(Lifecycle, CountZeroCreatesNothing) {
  EXPECT_EQ(fmCreateChips(0, 3600000, 44100), 0);
  EXPECT_EQ(chipCount, 0);
  EXPECT_EQ(fmTableChip(0), nullptr);
  // Nothing exists, so a real creation is not refused.
  EXPECT_EQ(fmCreateChips(1, 3600000, 44100), 0);
  // The table and chipCount are global and a create is refused while chips exist, so a test that
  // leaves chips behind would make the next test's create return -1.
  fmDestroyChips();
}

// A negative count is accepted and stored as it is. No chip stands behind it, yet the nonzero
// chipCount refuses further creates until fmDestroyChips sets it back to 0.
TEST(Lifecycle, NegativeCountBlocksCreationUntilDestroyed) {
  EXPECT_EQ(fmCreateChips(-3, 3600000, 44100), 0);
  EXPECT_EQ(chipCount, -3);
  EXPECT_EQ(fmCreateChips(1, 3600000, 44100), -1);
  EXPECT_EQ(fmTableChip(0), nullptr);
  EXPECT_EQ(fmResetChip(0), -1);
  fmDestroyChips();
  EXPECT_EQ(chipCount, 0);
  EXPECT_EQ(fmCreateChips(1, 3600000, 44100), 0);
  fmDestroyChips();
}

// The count is checked before anything is stored, so a refusal leaves both chipCount and the table
// entries as they were.
TEST(Lifecycle, CountAboveCapacityIsRefusedUntouched) {
  EXPECT_EQ(fmCreateChips(fmMaxChips + 1, 3600000, 44100), -1);
  EXPECT_EQ(chipCount, 0);
  for (FmChip* entry : chipTable) EXPECT_EQ(entry, nullptr);
}

TEST(Lifecycle, FullTableGivesDistinctResetInstances) {
  ASSERT_EQ(fmCreateChips(fmMaxChips, 3600000, 44100), 0);
  for (int i = 0; i < fmMaxChips; ++i) {
    ASSERT_NE(fmTableChip(i), nullptr);
    EXPECT_EQ(fmTableChip(i), chipTable[i]);
    for (int j = 0; j < i; ++j) EXPECT_NE(fmTableChip(i), fmTableChip(j));
    // A zero-filled record would hold 0 here, so the 1 shows that creation also ran the reset.
    EXPECT_EQ(fmTableChip(i)->noiseShifter, 1u) << "instance " << i << " was reset";
  }
  fmDestroyChips();
  EXPECT_EQ(chipCount, 0);
  for (FmChip* entry : chipTable) EXPECT_EQ(entry, nullptr);
  for (int index : {-1, 0, fmMaxChips}) EXPECT_EQ(fmTableChip(index), nullptr) << index;
}

TEST(Lifecycle, SecondCreateIsRefusedAndLeavesTheFirstAlone) {
  ASSERT_EQ(fmCreateChips(1, 3600000, 44100), 0);
  FmChip* first = fmTableChip(0);
  fmWritePort(0, 0, 0xA0);
  fmWritePort(0, 1, 0x55);
  // The clock and rate differ from the first call's, so a create that wrongly rebuilt chip 0 would
  // show in its clock and in the frequency word written above.
  EXPECT_EQ(fmCreateChips(1, 1000000, 22050), -1);
  EXPECT_EQ(fmTableChip(0), first);
  EXPECT_EQ(first->clock, 3600000);
  EXPECT_EQ(first->channels[0].frequencyWord, 0x55u);
  fmDestroyChips();
}

// The shared tables are built once and kept: destroying every chip leaves
// them as they are, and a chip made afterwards is the same as the first.
TEST(Lifecycle, CreateAfterDestroyKeepsTheTablesAndGivesTheSameChip) {
  ASSERT_EQ(fmCreateChips(1, 3600000, 44100), 0);
  std::vector<int32_t> amplitudes(amplitudeTable, amplitudeTable + amplitudeSize);
  std::vector<int32_t> waves(waveTables, waveTables + 4096);
  // This is a copy of the record, not a pointer, because fmDestroyChips releases the chip before
  // the comparison.
  const FmChip before = *fmTableChip(0);
  fmDestroyChips();

  EXPECT_TRUE(std::equal(amplitudes.begin(), amplitudes.end(), amplitudeTable));
  EXPECT_TRUE(std::equal(waves.begin(), waves.end(), waveTables));
  EXPECT_EQ(amplitudes[0], 4084);
  ASSERT_EQ(fmCreateChips(1, 3600000, 44100), 0);
  const FmChip* after = fmTableChip(0);
  // The comparison takes in every byte of the record, so creation must leave no field or padding
  // undefined.
  EXPECT_EQ(std::memcmp(&before, after, sizeof before), 0);
  fmDestroyChips();
}

// The sample loop's 16-bit copies hold the shared tables' values, and the
// amplitude copy reads silence past them.
TEST(Lifecycle, SampleTablesCopyTheSharedTables) {
  // No chip is created in this test, so the tables are built directly and the test does not depend
  // on another having run first.
  fmBuildSharedTables();
  for (int i = 0; i < amplitudeSize; ++i)
    ASSERT_EQ(fmSampleTables.amplitudes[i], amplitudeTable[i]) << i;
  for (int i = amplitudeSize; i < amplitudeCopySize; ++i)
    ASSERT_EQ(fmSampleTables.amplitudes[i], 0) << i;
  for (int i = 0; i < 4096; ++i) ASSERT_EQ(fmSampleTables.waves[i], waveTables[i]) << i;
}

// The allocation of instance i fails: the instances made before it are
// released (the leak checker of the sanitizer build sees any left over),
// and the emulator is empty again and can be used.
TEST(Lifecycle, FailedAllocationReleasesWhatWasMade) {
  const FmAllocator usual = fmAllocate;
  for (int failing = 0; failing < 3; ++failing) {
    // The counter is shared by the whole file and must restart, or failAt would name the wrong
    // call in the second and third rounds.
    allocations = 0;
    failAt = failing;
    fmAllocate = failingAllocation;
    EXPECT_EQ(fmCreateChips(3, 3600000, 44100), -1) << "failing " << failing;
    // The usual allocator goes back before any further check, so that later creates do not run
    // through the failing one.
    fmAllocate = usual;
    // Creation stops at the first failure: with failing = 1, call 0 succeeds, call 1 fails and the
    // third chip is never asked for, which gives 2.
    EXPECT_EQ(allocations, failing + 1);
    EXPECT_EQ(chipCount, 0);
    for (FmChip* entry : chipTable) EXPECT_EQ(entry, nullptr);
  }
  EXPECT_EQ(fmCreateChips(2, 3600000, 44100), 0);
  EXPECT_NE(fmTableChip(1), nullptr);
  fmDestroyChips();
}

class LifecycleTest : public ChipFixture {};

TEST_F(LifecycleTest, IndexThatNamesNoChipDoesNothing) {
  for (int index : {-1, 1, fmMaxChips, 1000}) {
    EXPECT_EQ(fmResetChip(index), -1) << index;
    EXPECT_EQ(fmWritePort(index, 0, 0x04), 0) << index;
    EXPECT_EQ(fmReadPort(index, 0), 0) << index;
    EXPECT_EQ(fmTimerExpired(index, 0), 0) << index;
    EXPECT_EQ(fmSetIrqCallback(index, recordIrq, 0), -1) << index;
    EXPECT_EQ(fmSetTimerCallback(index, recordTimer, 0), -1) << index;
    EXPECT_EQ(fmSetWriteCallback(index, recordWrite, 0), -1) << index;
  }
  // The loop tried to latch 0x04 through bad indices; a latch still at 0 shows that none of those
  // writes landed on chip 0.
  EXPECT_EQ(chip->addressLatch, 0);
  EXPECT_EQ(chip->irqHandler, nullptr);
  EXPECT_EQ(fmResetChip(0), 0);
}

// Every register field a reset must bring back, spoiled first by writes
// that set it to something else.
TEST_F(LifecycleTest, ResetRestoresThePowerOnState) {
  // Waveform select has to be on before the 0xE0 writes below, which are otherwise dropped and
  // would leave waveOffset at 0 with nothing to restore.
  write(0x01, 0x20);
  write(0x02, 0x10);
  write(0x03, 0x10);
  write(0x04, 0x03);
  write(0x08, 0xC0);
  write(0xBD, 0xFF);
  for (int ch = 0; ch < 9; ++ch) {
    write(0xA0 + ch, 0xFF);
    // Key on, block 7 and the two high F-number bits; with 0xFF in 0xA0 the frequency word becomes
    // 0x1FFF.
    write(0xB0 + ch, 0x3F);
    write(0xC0 + ch, 0x0F);
  }
  for (int reg : {0x20, 0x40, 0x60, 0x80, 0xE0}) {
    for (int low = 0; low < 0x16; ++low) write(reg + low, 0xFF);
  }
  // The state from here on is set by hand, some of it to show what a reset clears and some to show
  // what it keeps.
  op(0, 0).phase = 0x12345678;
  op(0, 0).previousOutput = 11;
  op(0, 0).lastOutput = 22;
  chip->tremoloPhase = 5;
  chip->noisePhase = 6;
  chip->timerCountdown[1] = 77;
  chip->envTick = 99;
  chip->envClock = 1234;
  chip->noiseShifter = 0xABC;

  ASSERT_EQ(fmResetChip(0), 0);
  EXPECT_EQ(chip->waveSelectOn, 0);
  // The periods are those of a register value of 0: (256 - 0) * 4 = 1024 and (256 - 0) * 16 =
  // 4096. The 0x10 written above had made them 960 and 3840.
  EXPECT_EQ(chip->timerPeriod[0], 1024);
  EXPECT_EQ(chip->timerPeriod[1], 4096);
  EXPECT_EQ(chip->timerRunning[0], 0);
  EXPECT_EQ(chip->timerRunning[1], 0);
  EXPECT_EQ(chip->statusMask, 0x78);
  EXPECT_EQ(chip->status, 0);
  EXPECT_EQ(chip->modeBits, 0);
  EXPECT_EQ(chip->tremoloDeep, 0);
  EXPECT_EQ(chip->vibratoDeep, 0);
  EXPECT_EQ(chip->rhythmBits, 0);
  EXPECT_EQ(chip->noiseShifter, 1u);
  EXPECT_EQ(chip->envTick, 0u);
  EXPECT_EQ(chip->envClock, 0u);
  for (int ch = 0; ch < 9; ++ch) {
    const FmChannel& channel = chip->channels[ch];
    EXPECT_EQ(channel.frequencyWord, 0u) << ch;
    EXPECT_EQ(channel.baseStep, 0u) << ch;
    EXPECT_EQ(channel.levelScaleBase, 0u) << ch;
    EXPECT_EQ(channel.keyCode, 0) << ch;
    EXPECT_EQ(channel.ops[0].feedbackShift, 0) << ch;
    EXPECT_EQ(channel.ops[0].additive, 0) << ch;
    for (const FmOperator& o : channel.ops) {
      // The OR of the three is 0 only if each of them is 0.
      EXPECT_EQ(o.attackIndex | o.decayIndex | o.releaseIndex, 0) << ch;
      EXPECT_EQ(o.attackShift | o.decayShift | o.releaseShift, 0) << ch;
      // Row 112 is the row of rate 0, under which the envelope does not move.
      EXPECT_EQ(o.attackRow, 112) << ch;
      EXPECT_EQ(o.decayRow, 112) << ch;
      EXPECT_EQ(o.releaseRow, 112) << ch;
      EXPECT_EQ(o.sustainLevel, 0u) << ch;
      EXPECT_EQ(o.levelBase, 0) << ch;
      EXPECT_EQ(o.levelTotal, 0) << ch;
      EXPECT_EQ(o.levelScaleShift, 31) << ch;
      // Reset matches a 0 written to the operator mode register, which means a multiple of 1 and a
      // rate-scale shift of 2, not zeroed fields.
      EXPECT_EQ(o.multiple, 1) << ch;
      EXPECT_EQ(o.rateScaleShift, 2) << ch;
      EXPECT_EQ(o.rateScaleOffset, 0) << ch;
      EXPECT_EQ(o.phaseStep, 0u) << ch;
      EXPECT_EQ(o.sustainHold | o.vibratoOn, 0) << ch;
      EXPECT_EQ(o.tremoloMask, 0u) << ch;
      EXPECT_EQ(o.keyFlags, 0u) << ch;
      EXPECT_EQ(o.waveOffset, 0u) << ch;
      EXPECT_EQ(o.envPhase, fmEnvOff) << ch;
      // The level is an attenuation, so silence is the high value 511 and a 0 here would be
      // loudest.
      EXPECT_EQ(o.envLevel, 511) << ch;
    }
  }
  // What a reset leaves alone.
  EXPECT_EQ(op(0, 0).phase, 0x12345678u);
  EXPECT_EQ(op(0, 0).previousOutput, 11);
  EXPECT_EQ(op(0, 0).lastOutput, 22);
  EXPECT_EQ(chip->tremoloPhase, 5u);
  EXPECT_EQ(chip->noisePhase, 6u);
  EXPECT_EQ(chip->timerCountdown[1], 77);
  // The last write of the loops above went to 0xE0 + 0x15 = 0xF5, and the latch keeps that
  // address.
  EXPECT_EQ(chip->addressLatch, 0xF5);
  EXPECT_EQ(chip->clock, 3600000);
  EXPECT_EQ(chip->fnumStepTable[1], 4643u);
}

TEST_F(LifecycleTest, ResetLowersTheRequestAndNeverCallsTheWriteHook) {
  // Writing 0 clears the mask bits, so that the expiry below can raise the request.
  write(0x04, 0x00);
  fmTimerExpired(0, 0);
  ASSERT_EQ(chip->status & 0x80, 0x80);
  // The hooks are set only after the request is up, so the single irq entry in the log must come
  // from the reset lowering it.
  setHooks();
  ASSERT_EQ(fmResetChip(0), 0);
  EXPECT_EQ(chip->status, 0);
  ASSERT_EQ(hookLog.irq.size(), 1u);
  EXPECT_EQ(hookLog.irq[0].param, 7);
  EXPECT_EQ(hookLog.irq[0].value, 0);
  EXPECT_TRUE(hookLog.write.empty());
  EXPECT_TRUE(hookLog.timer.empty());
  // The hooks survive the reset.
  EXPECT_EQ(chip->irqHandler, recordIrq);
  EXPECT_EQ(chip->writeHandler, recordWrite);
}

TEST_F(LifecycleTest, ResetSilencesASoundingOperator) {
  write(0x60, 0xF0);
  write(0xA0, 0x44);
  write(0xB0, 0x32);  // key on channel 0
  // Level and phase are set directly to stand for a note in mid-decay, which saves rendering
  // samples to get there.
  op(0, 0).envLevel = 100;
  op(0, 0).envPhase = fmEnvDecay;
  ASSERT_EQ(fmResetChip(0), 0);
  EXPECT_EQ(op(0, 0).envPhase, fmEnvOff);
  EXPECT_EQ(op(0, 0).envLevel, 511);
  // A key flag left set would make the next key-on count as a repeat, which does not restart the
  // envelope.
  EXPECT_EQ(op(0, 0).keyFlags, 0u);
}

}  // namespace
