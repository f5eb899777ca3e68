// Channel programming: the register writes of events and effects, and the
// player's copies of the level and frequency registers.

#include "player_fixture.h"

namespace {

// Instrument data bytes in file order; byte 2 (the carrier's level) has
// key-scale bits 2 so that a later volume write shows they are kept.
constexpr std::array<uint8_t, 11> instrumentData = {0x11, 0x12, 0x85, 0x14, 0x15, 0x16,
                                                    0x17, 0x18, 0x19, 0x1A, 0x1B};

class ChannelTest : public PlayerTest {
 protected:
  void SetUp() override {
    PlayerTest::SetUp();
    KobModule module = onePattern({});
    module.instruments = {KobInstrument{2, instrumentData}, KobInstrument{3, instrumentData}};
    start(module);
  }
  void play(uint8_t channel, const KobEvent& event) { playEvent(channel, wordOf(event)); }
  int volume(int channel) { return 63 - (state.carrierLevel[channel] & 0x3F); }
};

TEST_F(ChannelTest, NoteStartsFromKeyOffThenWritesFrequencyAndKeyOn) {
  play(0, ev(0, 1, 4));
  EXPECT_EQ(writes, (std::vector<Write>{{0xB0, 0x00}, {0xA0, 0x6B}, {0xB0, 0x31}}));
  EXPECT_EQ(state.pitchRegs[0], 0x316B);
  EXPECT_EQ(pitch(0), 1392);
}

TEST_F(ChannelTest, NoteWithInstrumentSilencesCarrierThenLoadsInOrder) {
  // Channel 7: modulator registers at 0x31 + group, carrier 3 higher.
  play(7, ev(7, 1, 4, 2));
  writes.clear();
  play(7, ev(7, 1, 4, 2));
  std::vector<Write> expected = {{0xB7, 0x11},  // key off, frequency kept
                                 {0x54, 0xBF},  // key-scale bits kept, total level 63
                                 {0x31, 0x12}, {0x34, 0x11}, {0x51, 0x14}, {0x54, 0x85},
                                 {0x71, 0x16}, {0x74, 0x15}, {0x91, 0x18}, {0x94, 0x17},
                                 {0xF1, 0x1B}, {0xF4, 0x1A}, {0xC7, 0x19}, {0xA7, 0x6B},
                                 {0xB7, 0x31}};
  EXPECT_EQ(writes, expected);
  EXPECT_EQ(state.carrierLevel[7], 0x85);
}

TEST_F(ChannelTest, KeyOffNoteLoadsInstrumentWithoutKeyOn) {
  play(2, ev(2, 1, 4));
  writes.clear();
  play(2, ev(2, 15, 0, 3));
  ASSERT_EQ(writes.size(), 13u);
  EXPECT_EQ(writes.front(), (Write{0xB2, 0x11}));
  EXPECT_EQ(writes.back(), (Write{0xC2, 0x19}));
  EXPECT_EQ(state.pitchRegs[2], 0x116B);
}

TEST_F(ChannelTest, UndefinedInstrumentLeavesOnlyTheSilencedCarrier) {
  play(0, ev(0, 1, 4, 9));
  EXPECT_EQ(writes, (std::vector<Write>{{0xB0, 0x00}, {0x43, 0x3F}, {0xA0, 0x6B}, {0xB0, 0x31}}));
}

TEST_F(ChannelTest, SetPitchMapsLinearPitchToBlockAndFNumber) {
  struct Case {
    int pitch;
    int fNumber;
    int block;
  } cases[] = {
      {1392, 363, 4}, {1372, 343, 4},  // the linear pitch of note 12, octave 3
      {0, 343, 0},    {342, 685, 0},  {2743, 685, 7}, {2744, 343, 0},  // blocks wrap after 7
      {-1, 343, 0},   {-343, 343, 0},                                  // no pitch below 0
  };
  play(3, ev(3, 5, 2));  // key on: the key bit must survive every pitch change
  for (const Case& c : cases) {
    writes.clear();
    channelSetPitch(state, sink(), 3, c.pitch);
    uint16_t regs = state.pitchRegs[3];
    EXPECT_EQ(regs & 0x3FF, c.fNumber) << c.pitch;
    EXPECT_EQ((regs >> 10) & 7, c.block) << c.pitch;
    EXPECT_EQ(regs & 0xE000, 0x2000) << c.pitch;
    EXPECT_EQ(writes, (std::vector<Write>{{0xB3, static_cast<uint8_t>(regs >> 8)},
                                          {0xA3, static_cast<uint8_t>(regs & 0xFF)}}))
        << c.pitch;
  }
}

TEST_F(ChannelTest, CarrierLevelRegisterOfEveryChannel) {
  // With no effect the volume pass rewrites each carrier's level unchanged.
  runEffects();
  EXPECT_EQ(writes, (std::vector<Write>{{0x43, 0x00},
                                        {0x44, 0x00},
                                        {0x45, 0x00},
                                        {0x4B, 0x00},
                                        {0x4C, 0x00},
                                        {0x4D, 0x00},
                                        {0x53, 0x00},
                                        {0x54, 0x00},
                                        {0x55, 0x00}}));
}

TEST_F(ChannelTest, SetVolumeEffectCountsAbove63As63) {
  play(0, ev(0, 1, 4, 2, 12, 100));
  EXPECT_EQ(writes.back(), (Write{0x43, 0x80}));
  EXPECT_EQ(volume(0), 63);
}

TEST_F(ChannelTest, VolumeSlideClampsBothWays) {
  struct Case {
    uint8_t effect;
    uint8_t param;
    int from;
    int to;
  } cases[] = {{10, 10, 5, 0}, {10, 60, 58, 63}, {5, 10, 5, 0}, {5, 60, 58, 63}, {10, 50, 20, 20}};
  for (const Case& c : cases) {
    channelSetVolume(state, sink(), 1, c.from);
    play(1, ev(1, 0, 0, 0, c.effect, c.param));
    runEffects();
    EXPECT_EQ(volume(1), c.to) << int{c.effect} << "/" << int{c.param};
    runEffects();
    EXPECT_EQ(volume(1), c.to) << int{c.effect} << "/" << int{c.param};
  }
}

TEST_F(ChannelTest, ToneSlideStepsThenFinishesOnTheTickAfterReachingTarget) {
  play(4, ev(4, 1, 4));  // linear pitch 1392
  state.slideTarget[4] = 1400;
  play(4, ev(4, 0, 0, 0, 3, 0));  // speed kept: 1 after the start
  for (int tick = 1; tick <= 8; ++tick) {
    runEffects();
    EXPECT_EQ(pitch(4), 1392 + tick);
    EXPECT_EQ(state.slideActive[4], 1) << tick;
  }
  runEffects();
  EXPECT_EQ(pitch(4), 1400);
  EXPECT_EQ(state.slideActive[4], 0);
}

TEST_F(ChannelTest, ToneSlideOvershootFinishesAtOnceOnTarget) {
  channelSetPitch(state, sink(), 5, 60);
  state.slideTarget[5] = 20;
  play(5, ev(5, 0, 0, 0, 3, 90));
  runEffects();
  EXPECT_EQ(pitch(5), 20);
  EXPECT_EQ(state.slideActive[5], 0);
}

TEST_F(ChannelTest, ToneSlideToNoteOnlySetsTheGoal) {
  play(6, ev(6, 1, 4, 2, 3, 0));
  EXPECT_TRUE(writes.empty());  // no key off, no instrument
  EXPECT_EQ(state.slideTarget[6], 1392);
  EXPECT_EQ(state.slideSpeed[6], 1);
  EXPECT_EQ(state.slideActive[6], 1);
  play(6, ev(6, 12, 3, 0, 3, 7));
  EXPECT_EQ(state.slideTarget[6], 1372);
  EXPECT_EQ(state.slideSpeed[6], 7);
}

TEST_F(ChannelTest, PortamentoMovesEachTickAndStopsAtPitchZero) {
  play(0, ev(0, 1, 4, 0, 1, 5));
  runEffects();
  runEffects();
  EXPECT_EQ(pitch(0), 1402);
  // A channel that never had a note is at pitch -343; sliding down stays at 0.
  state.portaStep[0] = 0;
  writes.clear();
  play(8, ev(8, 0, 0, 0, 2, 5));
  runEffects();
  EXPECT_EQ(pitch(8), 0);
  EXPECT_EQ(writes[0], (Write{0xB8, 0x01}));
  EXPECT_EQ(writes[1], (Write{0xA8, 0x57}));
}

TEST_F(ChannelTest, SequencingEffects) {
  struct Case {
    uint8_t effect;
    uint8_t param;
    uint8_t pendingJump;
    uint8_t speed;
  } cases[] = {{13, 0, 0x80, 6}, {13, 63, 0xBF, 6}, {13, 64, 0, 6},
               {13, 127, 0, 6},  {15, 0, 0, 0},     {15, 127, 0, 127}};
  for (const Case& c : cases) {
    state.pendingJump = 0;
    state.speed = 6;
    play(0, ev(0, 0, 0, 0, c.effect, c.param));
    EXPECT_EQ(state.pendingJump, c.pendingJump) << int{c.effect} << "/" << int{c.param};
    EXPECT_EQ(state.speed, c.speed) << int{c.effect} << "/" << int{c.param};
  }
}

// The events the format cannot hold are the ones the sequencer steps over
// unheard (see the sequencer's tests): a channel above 8, a note 13 or 14,
// a tone slide to a key off.
TEST_F(ChannelTest, EventsOutsideTheFormatAreNotPlayable) {
  struct Case {
    int channel;
    KobEvent event;
  } cases[] = {{9, ev(0, 1, 4, 2, 12, 10)}, {127, ev(0, 1, 4)}, {-1, ev(0, 1, 4)},
               {0, ev(0, 13, 4, 2)},        {0, ev(0, 14, 7)},  {0, ev(0, 15, 4, 2, 3, 5)}};
  for (const Case& c : cases)
    EXPECT_FALSE(eventIsPlayable(c.channel, wordOf(c.event))) << c.channel;
  EXPECT_TRUE(eventIsPlayable(8, wordOf(ev(0, 12, 7, 2, 3, 5))));
}

}  // namespace
