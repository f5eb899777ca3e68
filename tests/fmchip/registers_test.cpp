// Tests of the chip's register writes: the ports, operator and channel
// addressing, the key rules with several key sources, the envelope rate
// refresh with its attack bound, the frequency refresh and the ignored
// registers. The timer control register is tested with the status port.
#include "chip_fixture.h"

#include <cstring>
#include <vector>

namespace {

class RegistersTest : public ChipFixture {
 protected:
  std::vector<unsigned char> snapshot() const {
    const auto* bytes = reinterpret_cast<const unsigned char*>(chip);
    return {bytes, bytes + sizeof(FmChip)};
  }
};

TEST_F(RegistersTest, PortsUseBitZeroAndTheLowEightBits) {
  fmWritePort(0, 2, 0x1A0);  // port 2 is an address port, 0x1A0 latches 0xA0
  EXPECT_EQ(chip->addressLatch, 0xA0);
  fmWritePort(0, 3, 0x112);  // port 3 is a data port
  EXPECT_EQ(chip->channels[0].frequencyWord, 0x12u);
  fmWritePort(0, -2, 0x1BD);
  EXPECT_EQ(chip->addressLatch, 0xBD);
  // The latch keeps its register: both data writes go to 0xBD.
  fmWritePort(0, 1, 0x80);
  fmWritePort(0, 1, 0x40);
  EXPECT_EQ(chip->tremoloDeep, 0);
  EXPECT_EQ(chip->vibratoDeep, 8);
}

TEST_F(RegistersTest, PortWritesReportTheRequestBit) {
  EXPECT_EQ(write(0x04, 0x00), 0);
  fmTimerExpired(0, 1);
  EXPECT_EQ(fmWritePort(0, 0, 0x20), 1);  // an address write reports it too
  EXPECT_EQ(fmWritePort(0, 1, 0x01), 1);
  EXPECT_EQ(write(0x04, 0x80), 0);
}

TEST_F(RegistersTest, WriteHookRunsBeforeEveryDataWriteOnly) {
  setHooks();
  // The hook sees the chip before the write it announces.
  static FmChip* watched;
  static std::vector<uint32_t> seenWords;
  watched = chip;
  seenWords.clear();
  fmSetWriteCallback(
      0, [](int, int) { seenWords.push_back(watched->channels[0].frequencyWord); }, 0);
  fmWritePort(0, 0, 0xA0);
  fmWritePort(0, 1, 0x11);
  fmWritePort(0, 1, 0x22);
  EXPECT_EQ(seenWords, (std::vector<uint32_t>{0x00, 0x11}));

  hookLog = {};
  fmSetWriteCallback(0, recordWrite, 30);
  write(0x20, 0x01);
  ASSERT_EQ(hookLog.write.size(), 1u);
  EXPECT_EQ(hookLog.write[0].param, 30);
  EXPECT_EQ(hookLog.write[0].value, 0);
}

TEST_F(RegistersTest, OperatorRegistersFollowTheSlotMap) {
  const struct {
    int low, channel, index;
  } cases[] = {
      {0x00, 0, 0}, {0x01, 1, 0}, {0x02, 2, 0}, {0x03, 0, 1}, {0x05, 2, 1},
      {0x08, 3, 0}, {0x0C, 4, 1}, {0x10, 6, 0}, {0x13, 6, 1}, {0x15, 8, 1},
  };
  for (auto c : cases) {
    ASSERT_EQ(fmResetChip(0), 0);
    write(0x40 + c.low, 0x3F);
    for (int ch = 0; ch < 9; ++ch) {
      for (int i = 0; i < 2; ++i) {
        bool target = ch == c.channel && i == c.index;
        EXPECT_EQ(op(ch, i).levelBase, target ? 0xFC : 0) << "low 0x" << std::hex << c.low;
      }
    }
  }
}

TEST_F(RegistersTest, UnassignedRegistersChangeNothing) {
  const int ignored[] = {0x00, 0x05, 0x07, 0x09, 0x1F, 0x26, 0x27, 0x2E, 0x36,
                         0x3F, 0x5E, 0x76, 0x9F, 0xA9, 0xAF, 0xB9, 0xBC, 0xBE,
                         0xBF, 0xC9, 0xCF, 0xD9, 0xDF, 0xF6, 0xFF};
  write(0x01, 0x20);  // waveform select on, so 0xF6 and 0xFF are judged by address alone
  for (int reg : ignored) {
    auto before = snapshot();
    fmWriteRegister(chip, reg, 0xFF);
    EXPECT_EQ(snapshot(), before) << "register 0x" << std::hex << reg;
  }
}

TEST_F(RegistersTest, OperatorModeRegister) {
  const struct {
    int value;
    uint8_t multiple, rateScaleShift, sustainHold, vibratoOn;
    uint32_t tremoloMask;
  } cases[] = {
      {0x00, 1, 2, 0, 0, 0},
      {0xFF, 30, 0, 0x20, 0x40, ~0u},
      {0xA5, 10, 2, 0x20, 0, ~0u},
      {0x5B, 20, 0, 0, 0x40, 0},
  };
  write(0xA0, 0x00);
  write(0xB0, 0x10);  // block 4, F-number 0: a nonzero baseStep needs an F-number
  write(0xA0, 0x81);
  uint32_t baseStep = chip->channels[0].baseStep;
  ASSERT_EQ(baseStep, chip->fnumStepTable[0x81] >> 3);
  for (auto c : cases) {
    write(0x20, c.value);
    const FmOperator& o = op(0, 0);
    EXPECT_EQ(o.multiple, c.multiple) << std::hex << c.value;
    EXPECT_EQ(o.rateScaleShift, c.rateScaleShift) << std::hex << c.value;
    EXPECT_EQ(o.sustainHold, c.sustainHold) << std::hex << c.value;
    EXPECT_EQ(o.vibratoOn, c.vibratoOn) << std::hex << c.value;
    EXPECT_EQ(o.tremoloMask, c.tremoloMask) << std::hex << c.value;
    EXPECT_EQ(o.phaseStep, c.multiple * baseStep) << std::hex << c.value;
  }
}

/*
** The key state of one operator held by two sources: the bass drum's first
** operator (channel 6) answers both its channel key (0xB6) and the rhythm
** key (0xBD bit 4). Before a step, envPhaseBefore (when not -1) stands in
** for the envelope having moved on, so that a restart is visible.
*/
TEST_F(RegistersTest, KeySourcesHoldTheOperatorTogether) {
  const struct {
    int reg, value, envPhaseBefore;
    uint32_t keyFlags;
    uint8_t envPhase;
    bool restarted;
  } steps[] = {
      {0xB6, 0x20, -1, fmKeyChannel, fmEnvAttack, true},
      {0xB6, 0x20, fmEnvDecay, fmKeyChannel, fmEnvDecay, false},  // repeated key-on
      {0xBD, 0x30, fmEnvDecay, fmKeyChannel | fmKeyRhythm, fmEnvDecay, false},
      {0xB6, 0x00, fmEnvSustain, fmKeyRhythm, fmEnvSustain, false},  // still held
      {0xBD, 0x20, fmEnvSustain, 0, fmEnvRelease, false},            // last source lets go
      {0xBD, 0x20, fmEnvRelease, 0, fmEnvRelease, false},
      {0xB6, 0x00, fmEnvOff, 0, fmEnvOff, false},  // off stays off
      {0xBD, 0x30, fmEnvRelease, fmKeyRhythm, fmEnvAttack, true},
      {0xB6, 0x20, fmEnvAttack, fmKeyRhythm | fmKeyChannel, fmEnvAttack, false},
      {0xBD, 0x10, fmEnvDecay, fmKeyChannel, fmEnvDecay, false},  // rhythm mode off
      {0xB6, 0x00, fmEnvAttack, 0, fmEnvRelease, false},
  };
  FmOperator& o = op(6, 0);
  int n = 0;
  for (auto s : steps) {
    o.phase = 999;
    if (s.envPhaseBefore >= 0) o.envPhase = static_cast<uint8_t>(s.envPhaseBefore);
    o.envLevel = 300;
    write(s.reg, s.value);
    EXPECT_EQ(o.keyFlags, s.keyFlags) << "step " << n;
    EXPECT_EQ(o.envPhase, s.envPhase) << "step " << n;
    EXPECT_EQ(o.phase, s.restarted ? 0u : 999u) << "step " << n;
    EXPECT_EQ(o.envLevel, 300) << "step " << n << ": a key never touches the level";
    ++n;
  }
}

TEST_F(RegistersTest, ChannelKeyActsOnBothOperators) {
  write(0xB4, 0x20);
  EXPECT_EQ(op(4, 0).envPhase, fmEnvAttack);
  EXPECT_EQ(op(4, 1).envPhase, fmEnvAttack);
  EXPECT_EQ(op(3, 1).envPhase, fmEnvOff);
  write(0xB4, 0x00);
  EXPECT_EQ(op(4, 0).envPhase, fmEnvRelease);
  EXPECT_EQ(op(4, 1).envPhase, fmEnvRelease);
}

TEST_F(RegistersTest, DrumKeysHoldTheirOperators) {
  // Operators in the order ch6/0, ch6/1, ch7/0, ch7/1, ch8/0, ch8/1.
  const struct {
    int bit;
    unsigned keyed;
  } cases[] = {
      {0x10, 0b000011},  // bass drum
      {0x01, 0b000100},  // hi-hat
      {0x08, 0b001000},  // snare drum
      {0x04, 0b010000},  // tom-tom
      {0x02, 0b100000},  // top cymbal
  };
  for (auto c : cases) {
    for (int rhythmMode : {0x20, 0x00}) {
      ASSERT_EQ(fmResetChip(0), 0);
      write(0xBD, rhythmMode | c.bit);
      EXPECT_EQ(chip->rhythmBits, rhythmMode | c.bit);
      for (int i = 0; i < 6; ++i) {
        bool keyed = rhythmMode && (c.keyed >> i) & 1;
        EXPECT_EQ(op(6 + i / 2, i % 2).keyFlags, keyed ? fmKeyRhythm : 0u)
            << "bit " << c.bit << " mode " << rhythmMode << " operator " << i;
      }
      for (int ch = 0; ch < 6; ++ch) EXPECT_EQ(op(ch, 0).keyFlags | op(ch, 1).keyFlags, 0u);
    }
  }
}

/*
** Rate index 16 + 4 * rate plus the key-scale offset (keyCode, or keyCode
** >> 2 without key-scale rate) picks the gate shift and row; expected values
** worked out from the rate tables' rules. An attack index past 77 takes the
** row of 8s with shift 0 instead; decay and release are never bounded.
*/
TEST_F(RegistersTest, RateRefreshWithTheAttackBound) {
  const struct {
    int rate, ksr, block, bit9;
    uint8_t shift, row;
    bool attackBounded;
  } cases[] = {
      {15, 1, 0, 0, 0, 96, false},  // index 76
      {15, 1, 0, 1, 0, 96, false},  // 77: the last unbounded attack
      {15, 1, 1, 0, 0, 96, true},   // 78
      {15, 0, 7, 1, 0, 96, true},   // keyCode 15 >> 2 = 3: 79
      {14, 1, 7, 1, 0, 96, true},   // 87
      {15, 1, 7, 1, 0, 96, true},   // 91, the largest index
      {0, 1, 7, 1, 0, 112, false},  // rate 0 never moves, whatever the offset
      {1, 0, 0, 0, 11, 0, false},   // 20
      {10, 1, 2, 1, 1, 8, false},   // 61
      {13, 0, 0, 0, 0, 32, false},  // 68
      {12, 1, 3, 1, 0, 56, false},  // 71
      {3, 0, 4, 0, 9, 16, false},   // keyCode 8 >> 2 = 2: 30
      {2, 1, 6, 1, 7, 8, false},    // keyCode 13: 37
  };
  for (auto c : cases) {
    for (bool frequencyFirst : {false, true}) {
      ASSERT_EQ(fmResetChip(0), 0);
      auto setFrequency = [&] { write(0xB1, c.block << 2 | c.bit9 << 1); };
      write(0x21, c.ksr ? 0x10 : 0x00);
      if (frequencyFirst) setFrequency();
      write(0x61, c.rate << 4 | c.rate);
      write(0x81, c.rate);
      if (!frequencyFirst) setFrequency();  // the offset change refreshes the rates
      const FmOperator& o = op(1, 0);
      const char* order = frequencyFirst ? "frequency first" : "rates first";
      EXPECT_EQ(o.decayShift, c.shift) << "rate " << c.rate << ", " << order;
      EXPECT_EQ(o.decayRow, c.row) << "rate " << c.rate << ", " << order;
      EXPECT_EQ(o.releaseShift, c.shift) << "rate " << c.rate << ", " << order;
      EXPECT_EQ(o.releaseRow, c.row) << "rate " << c.rate << ", " << order;
      EXPECT_EQ(o.attackShift, c.attackBounded ? 0 : c.shift) << "rate " << c.rate << ", " << order;
      EXPECT_EQ(o.attackRow, c.attackBounded ? 104 : c.row) << "rate " << c.rate << ", " << order;
    }
  }
}

TEST_F(RegistersTest, SustainLevelAndReleaseRate) {
  const struct {
    int value;
    uint32_t sustainLevel;
    int32_t releaseIndex;
  } cases[] = {{0x00, 0, 0}, {0x11, 16, 20}, {0xE7, 224, 44}, {0xF0, 496, 0}, {0xFF, 496, 76}};
  for (auto c : cases) {
    write(0x95, c.value);
    EXPECT_EQ(op(8, 1).sustainLevel, c.sustainLevel) << std::hex << c.value;
    EXPECT_EQ(op(8, 1).releaseIndex, c.releaseIndex) << std::hex << c.value;
  }
}

// F-number 0x245 (bit 9 set, bit 8 clear) at block 4: key-scale base
// 200 - 3 * 32 = 104, keyCode 4 * 2 + 1 = 9.
TEST_F(RegistersTest, FrequencyRefreshAndKeyScaleLevel) {
  const struct {
    int ksl;
    int32_t levelTotal;
  } cases[] = {{0, 40}, {1, 40 + 26}, {2, 40 + 52}, {3, 40 + 104}};
  for (auto c : cases) {
    for (bool levelFirst : {false, true}) {
      ASSERT_EQ(fmResetChip(0), 0);
      write(0x22, 0x03);  // multiple 6 on channel 2's first operator
      if (levelFirst) write(0x42, c.ksl << 6 | 10);
      write(0xA2, 0x45);
      write(0xB2, 0x12);
      if (!levelFirst) write(0x42, c.ksl << 6 | 10);
      const FmChannel& channel = chip->channels[2];
      EXPECT_EQ(channel.frequencyWord, 0x1245u);
      EXPECT_EQ(channel.levelScaleBase, 104u);
      EXPECT_EQ(channel.keyCode, 9);
      EXPECT_EQ(channel.baseStep, chip->fnumStepTable[0x245] >> 3);
      EXPECT_EQ(channel.ops[0].phaseStep, 6 * channel.baseStep);
      EXPECT_EQ(channel.ops[1].phaseStep, channel.baseStep);
      EXPECT_EQ(channel.ops[0].levelTotal, c.levelTotal) << "KSL " << c.ksl;
      EXPECT_EQ(channel.ops[1].levelTotal, 0) << "KSL " << c.ksl;
    }
  }
}

TEST_F(RegistersTest, NoteSelectReachesKeyCodeAtTheNextFrequencyChange) {
  write(0xA2, 0x45);
  write(0xB2, 0x12);
  ASSERT_EQ(chip->channels[2].keyCode, 9);
  write(0x08, 0x40);
  EXPECT_EQ(chip->modeBits, 0x40);
  EXPECT_EQ(chip->channels[2].keyCode, 9);
  write(0xA2, 0x45);  // the same F-number: no refresh
  write(0xB2, 0x12);
  EXPECT_EQ(chip->channels[2].keyCode, 9);
  write(0xA2, 0x46);  // now F-number bit 8 (clear) counts
  EXPECT_EQ(chip->channels[2].keyCode, 8);
  write(0xB2, 0x13);  // F-number 0x346: bit 8 set
  EXPECT_EQ(chip->channels[2].keyCode, 9);
}

TEST_F(RegistersTest, ConnectionRegistersAndTheirMirror) {
  const struct {
    int value;
    uint8_t feedbackShift, additive;
    uint32_t feedbackFactor;
  } cases[] = {{0x00, 0, 0, 0},     {0x01, 0, 1, 0},      {0x02, 8, 0, 256},
               {0x0B, 12, 1, 4096}, {0x0E, 14, 0, 16384}, {0xFF, 14, 1, 16384}};
  for (int base : {0xC0, 0xD0}) {
    for (auto c : cases) {
      ASSERT_EQ(fmResetChip(0), 0);
      write(base + 3, c.value);
      const FmOperator& o = op(3, 0);
      EXPECT_EQ(o.feedbackShift, c.feedbackShift) << std::hex << base << " " << c.value;
      EXPECT_EQ(o.feedbackFactor, c.feedbackFactor) << std::hex << base << " " << c.value;
      EXPECT_EQ(o.additive, c.additive) << std::hex << base << " " << c.value;
      EXPECT_EQ(op(3, 1).feedbackShift, 0) << "the second operator is not touched";
    }
  }
}

TEST_F(RegistersTest, WaveformNeedsWaveformSelect) {
  write(0xE0, 0x02);
  EXPECT_EQ(op(0, 0).waveOffset, 0u);
  write(0x01, 0xDF);  // every bit but bit 5: still off
  EXPECT_EQ(chip->waveSelectOn, 0);
  write(0x01, 0x20);
  EXPECT_EQ(op(0, 0).waveOffset, 0u) << "a dropped waveform does not come back";
  write(0xE0, 0xFF);
  EXPECT_EQ(op(0, 0).waveOffset, 3072u);
  write(0xF5, 0x02);
  EXPECT_EQ(op(8, 1).waveOffset, 2048u);
  write(0x01, 0x00);
  EXPECT_EQ(op(0, 0).waveOffset, 3072u) << "switching select off keeps the waveform";
  write(0xE0, 0x01);
  EXPECT_EQ(op(0, 0).waveOffset, 3072u);
}

TEST_F(RegistersTest, TimerPeriodsLeaveTheTimersAlone) {
  const struct {
    int reg, value;
    int32_t period;
  } cases[] = {
      {0x02, 0x00, 1024}, {0x02, 0xFF, 4}, {0x02, 0x80, 512}, {0x03, 0x00, 4096}, {0x03, 0xFF, 16}};
  for (auto c : cases) {
    chip->timerCountdown[c.reg - 2] = 55;
    write(c.reg, c.value);
    EXPECT_EQ(chip->timerPeriod[c.reg - 2], c.period);
    EXPECT_EQ(chip->timerCountdown[c.reg - 2], 55);
    EXPECT_EQ(chip->timerRunning[c.reg - 2], 0);
  }
}

}  // namespace
