// A test fixture for the chip core's tests: one chip at the player's clock
// and rate, created before each test and destroyed after it, with helpers to
// write registers through the ports and to record what the hooks are told.
#pragma once

#include "fm_state.h"

#include <gtest/gtest.h>

#include <vector>

struct HookCall {
  int param;
  double value;  // the level for the interrupt hook, seconds for the timer hook
};

// What the hooks were told since the fixture started. Hooks are plain
// function pointers, so the record is module-level too.
struct HookLog {
  std::vector<HookCall> irq, timer, write;
};
inline HookLog hookLog;

inline void recordIrq(int param, int level) { hookLog.irq.push_back({param, double(level)}); }
inline void recordTimer(int param, double seconds) { hookLog.timer.push_back({param, seconds}); }
inline void recordWrite(int param, int reserved) {
  hookLog.write.push_back({param, double(reserved)});
}

class ChipFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    hookLog = {};
    ASSERT_EQ(fmCreateChips(1, 3600000, 44100), 0);
    chip = fmTableChip(0);
    ASSERT_NE(chip, nullptr);
  }
  void TearDown() override { fmDestroyChips(); }

  // A register write the way a host makes it: address port, then data port.
  // Returns the interrupt-request bit the data write reports.
  int write(int reg, int value) {
    fmWritePort(0, 0, reg);
    return fmWritePort(0, 1, value);
  }
  void setHooks() {
    fmSetIrqCallback(0, recordIrq, 7);
    fmSetTimerCallback(0, recordTimer, 20);
    fmSetWriteCallback(0, recordWrite, 30);
  }
  FmOperator& op(int channel, int index) { return chip->channels[channel].ops[index]; }

  FmChip* chip = nullptr;
};
