// Tests of the status port and timers: status reads as timer ticks, the
// timer control register, overflows reported by the host, the CSM key-on,
// and what the interrupt, timer and write hooks are told.
#include "chip_fixture.h"

#include <vector>

namespace {

class StatusTest : public ChipFixture {
 protected:
  std::vector<int> irqLevels() const {
    std::vector<int> levels;
    for (const HookCall& call : hookLog.irq) levels.push_back(static_cast<int>(call.value));
    return levels;
  }
};

TEST_F(StatusTest, IdleReadsAndTheOddPort) {
  EXPECT_EQ(fmReadPort(0, 0), 0x06);
  EXPECT_EQ(fmReadPort(0, 2), 0x06);
  write(0x02, 0xFF);
  write(0x04, 0x01);
  ASSERT_EQ(chip->timerCountdown[0], 80);
  for (int port : {1, 3, -1}) EXPECT_EQ(fmReadPort(0, port), 0xFF) << port;
  EXPECT_EQ(chip->timerCountdown[0], 80) << "an odd-port read is no timer tick";
}

/*
** A started timer's countdown is 20 periods of reads: with the shortest
** periods (4 for timer 1, 16 for timer 2) the flag rises on read 81 or 321.
** Masked, the flag is held in status but neither reads nor raises the
** request.
*/
TEST_F(StatusTest, StatusReadsCountDownTheTimers) {
  const struct {
    int control;
    int reads;
    int flag;
    int result;
    bool request;
  } cases[] = {
      {0x01, 80, 0x40, 0xC6, true},
      {0x41, 80, 0x40, 0x06, false},
      {0x02, 320, 0x20, 0xA6, true},
      {0x22, 320, 0x20, 0x06, false},
  };
  for (auto c : cases) {
    ASSERT_EQ(fmResetChip(0), 0);
    setHooks();
    hookLog = {};
    write(0x02, 0xFF);
    write(0x03, 0xFF);
    write(0x04, c.control);
    for (int i = 1; i <= c.reads; ++i)
      ASSERT_EQ(fmReadPort(0, 0), 0x06) << "control " << c.control << " read " << i;
    EXPECT_EQ(fmReadPort(0, 0), c.result) << "control " << c.control;
    EXPECT_EQ(chip->status & 0x60, c.flag) << "control " << c.control;
    ASSERT_EQ(irqLevels(), c.request ? std::vector<int>{1} : std::vector<int>{});
    if (c.request) {
      EXPECT_EQ(hookLog.irq[0].param, 7);
    }
  }
}

TEST_F(StatusTest, ARunningTimerReloadsWithThePeriodInForce) {
  setHooks();
  write(0x02, 0xFF);
  write(0x04, 0x01);
  write(0x02, 0xFE);  // period 8 from the next reload on
  for (int i = 0; i < 80; ++i) fmReadPort(0, 0);
  EXPECT_EQ(fmReadPort(0, 0), 0xC6);
  EXPECT_EQ(chip->timerCountdown[0], 160);
  // Reset the interrupt: the timer keeps running and fires again 161 reads on.
  write(0x04, 0x80);
  EXPECT_EQ(chip->timerRunning[0], 1);
  for (int i = 0; i < 160; ++i) ASSERT_EQ(fmReadPort(0, 0), 0x06) << i;
  EXPECT_EQ(fmReadPort(0, 0), 0xC6);
  EXPECT_EQ(irqLevels(), (std::vector<int>{1, 0, 1}));
}

TEST_F(StatusTest, FurtherFlagsJoinARaisedRequestSilently) {
  setHooks();
  write(0x04, 0x00);
  EXPECT_EQ(fmTimerExpired(0, 0), 1);
  EXPECT_EQ(fmTimerExpired(0, 1), 1);
  EXPECT_EQ(chip->status, 0xE0);
  EXPECT_EQ(fmReadPort(0, 0), 0xE6);
  EXPECT_EQ(irqLevels(), std::vector<int>{1});
}

/*
** Register 4 without bit 7 clears the flags its bits 6 and 5 name, installs
** the mask they make, and re-judges the request: it may lower it (a cleared
** or newly masked flag held it up) or raise it (a held flag is unmasked).
** With bit 7 it only clears the status. maskBefore is the register 4 value
** in force when the flags of expired (1 timer 1, 2 timer 2) are raised.
*/
TEST_F(StatusTest, TimerControlRejudgesTheRequest) {
  const struct {
    int maskBefore, expired, control;
    uint8_t status;
    std::vector<int> irq;
  } cases[] = {
      {0x00, 3, 0x80, 0x00, {0}},  // interrupt reset
      {0x60, 3, 0x80, 0x00, {}},   // no request was up: no hook
      {0x00, 2, 0x21, 0x00, {0}},  // clears the timer 2 flag that held the request
      {0x00, 3, 0x21, 0xC0, {}},   // timer 1's flag still holds it
      {0x00, 1, 0x20, 0xC0, {}},   // masking timer 2 leaves timer 1's request
      {0x00, 3, 0x60, 0x00, {0}},  // both flags cleared
      {0x40, 1, 0x00, 0xC0, {1}},  // unmasking a held flag raises the request
      {0x40, 1, 0x40, 0x00, {}},   // a mask bit also clears its flag
      {0x00, 2, 0x18, 0xA0, {}},   // bits 3 and 4 clear nothing that exists
      // The clear is judged by the old mask, which drops the request, and the
      // new mask then raises it again for the held timer 1 flag.
      {0x40, 3, 0x20, 0xC0, {0, 1}},
  };
  int n = 0;
  for (const auto& c : cases) {
    ASSERT_EQ(fmResetChip(0), 0);
    setHooks();
    write(0x04, c.maskBefore);
    if (c.expired & 1) fmTimerExpired(0, 0);
    if (c.expired & 2) fmTimerExpired(0, 1);
    hookLog = {};
    EXPECT_EQ(write(0x04, c.control), c.status >> 7) << "case " << n;
    EXPECT_EQ(chip->status, c.status) << "case " << n;
    EXPECT_EQ(irqLevels(), c.irq) << "case " << n;
    ++n;
  }
}

TEST_F(StatusTest, InterruptResetLeavesTimersAndMask) {
  write(0x04, 0x23);
  fmTimerExpired(0, 0);
  ASSERT_EQ(chip->status, 0xC0);
  write(0x04, 0x80);
  EXPECT_EQ(chip->status, 0);
  EXPECT_EQ(chip->timerRunning[0], 1);
  EXPECT_EQ(chip->timerRunning[1], 1);
  EXPECT_EQ(chip->statusMask, 0x58);
}

TEST_F(StatusTest, TimerHookHearsEveryStartWithItsPeriod) {
  setHooks();
  write(0x02, 0xFF);  // 4 chip samples of 20 us
  write(0x03, 0xFE);  // 32 chip samples
  write(0x04, 0x03);
  ASSERT_EQ(hookLog.timer.size(), 2u);
  EXPECT_EQ(hookLog.timer[0].param, 20);
  EXPECT_NEAR(hookLog.timer[0].value, 80e-6, 1e-12);
  EXPECT_EQ(hookLog.timer[1].param, 21);
  EXPECT_NEAR(hookLog.timer[1].value, 640e-6, 1e-12);
  EXPECT_EQ(chip->timerCountdown[0], 80);
  EXPECT_EQ(chip->timerCountdown[1], 640);

  fmReadPort(0, 0);
  write(0x04, 0x01);  // a start bit written while running restarts the timer
  ASSERT_EQ(hookLog.timer.size(), 3u);
  EXPECT_EQ(hookLog.timer[2].param, 20);
  EXPECT_EQ(chip->timerCountdown[0], 80);
  EXPECT_EQ(chip->timerRunning[1], 0);
  write(0x04, 0x00);  // stopping is not told
  EXPECT_EQ(hookLog.timer.size(), 3u);
  EXPECT_EQ(chip->timerRunning[0], 0);
}

TEST_F(StatusTest, TimerExpiredRaisesTheNamedFlag) {
  const struct {
    int control, timer, result;
    uint8_t status;
  } cases[] = {
      {0x00, 0, 1, 0xC0}, {0x00, 1, 1, 0xA0}, {0x00, -5, 1, 0xA0}, {0x40, 0, 0, 0x40},
      {0x20, 1, 0, 0x20}, {0x40, 1, 1, 0xA0}, {0x60, 9, 0, 0x20},
  };
  for (auto c : cases) {
    ASSERT_EQ(fmResetChip(0), 0);
    write(0x04, c.control);
    EXPECT_EQ(fmTimerExpired(0, c.timer), c.result) << c.control << " " << c.timer;
    EXPECT_EQ(chip->status, c.status) << c.control << " " << c.timer;
  }
  // A masked flag reports 1 while the request is already up.
  ASSERT_EQ(fmResetChip(0), 0);
  write(0x04, 0x00);
  fmTimerExpired(0, 1);
  write(0x04, 0x40);
  EXPECT_EQ(fmTimerExpired(0, 0), 1);
}

/*
** The CSM key-on keys every operator on and off in one go. One operator
** here is held by its channel key and must be untouched; every other one
** restarts at phase 0 and ends in release at the level it had.
*/
TEST_F(StatusTest, CsmKeyOnThroughTimerOneOverflow) {
  for (bool csm : {true, false}) {
    ASSERT_EQ(fmResetChip(0), 0);
    setHooks();
    write(0x08, csm ? 0x80 : 0x00);
    write(0xB2, 0x20);
    op(2, 1).envPhase = fmEnvDecay;
    for (FmChannel& channel : chip->channels)
      for (FmOperator& o : channel.ops) o.phase = 12345;
    hookLog = {};
    fmTimerExpired(0, 0);
    EXPECT_EQ(chip->status & 0x40, 0x40);
    ASSERT_EQ(hookLog.write.size(), csm ? 1u : 0u);
    if (csm) {
      EXPECT_EQ(hookLog.write[0].param, 30);
    }
    for (int ch = 0; ch < 9; ++ch) {
      for (int i = 0; i < 2; ++i) {
        const FmOperator& o = op(ch, i);
        if (ch == 2) {
          EXPECT_EQ(o.keyFlags, fmKeyChannel) << ch << "/" << i;
          EXPECT_EQ(o.phase, 12345u) << ch << "/" << i;
          EXPECT_EQ(o.envPhase, i == 1 ? fmEnvDecay : fmEnvAttack) << ch << "/" << i;
          continue;
        }
        EXPECT_EQ(o.keyFlags, 0u) << ch << "/" << i;
        EXPECT_EQ(o.phase, csm ? 0u : 12345u) << ch << "/" << i;
        EXPECT_EQ(o.envPhase, csm ? fmEnvRelease : fmEnvOff) << ch << "/" << i;
        EXPECT_EQ(o.envLevel, 511) << ch << "/" << i;
      }
    }
  }
}

TEST_F(StatusTest, TimerTwoOverflowAndStatusReadsNeverKeyCsm) {
  setHooks();
  write(0x08, 0x80);
  write(0x02, 0xFF);
  write(0x04, 0x01);
  hookLog = {};
  for (int i = 0; i < 81; ++i) fmReadPort(0, 0);
  ASSERT_EQ(chip->status & 0x40, 0x40);
  fmTimerExpired(0, 1);
  EXPECT_TRUE(hookLog.write.empty());
  for (FmChannel& channel : chip->channels)
    for (FmOperator& o : channel.ops) EXPECT_EQ(o.envPhase, fmEnvOff);
}

TEST_F(StatusTest, HooksAreReplacedAndCanBeCleared) {
  setHooks();
  EXPECT_EQ(fmSetIrqCallback(0, nullptr, 0), 0);
  write(0x04, 0x00);
  fmTimerExpired(0, 0);
  EXPECT_TRUE(hookLog.irq.empty());
  EXPECT_EQ(fmSetIrqCallback(0, recordIrq, 99), 0);
  write(0x04, 0x80);
  ASSERT_EQ(hookLog.irq.size(), 1u);
  EXPECT_EQ(hookLog.irq[0].param, 99);
}

}  // namespace
