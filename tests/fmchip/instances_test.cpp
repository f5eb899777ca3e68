// Tests of chip records as separate instances: a chip the caller owns
// behaves as a chip of the table, chips rendered by turns give what each
// gives alone, and metered rendering gives the same samples with the right
// per-channel peaks.
#include "chip_programs.h"
#include "fm_state.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using chipprograms::play;
using chipprograms::ProgramPlayer;
using chipprograms::randomProgram;

struct ChipFree {
  void operator()(FmChip* chip) const { fmChipDestroy(chip); }
};
using OwnedChip = std::unique_ptr<FmChip, ChipFree>;

OwnedChip newChip(int clock = 3600000, int rate = 44100) {
  return OwnedChip(fmChipCreate(clock, rate));
}

constexpr int length = 44100;

// The same program through an owned chip and through the table's chip gives
// the same samples and leaves the same record, at several clocks.
TEST(Instances, OwnedChipMatchesTheTableChip) {
  for (int clock : {3600000, 3579545, 1000000}) {
    const auto program = randomProgram(static_cast<uint32_t>(clock), length);
    OwnedChip owned = newChip(clock);
    ASSERT_NE(owned, nullptr);
    ASSERT_EQ(fmCreateChips(1, clock, 44100), 0);
    FmChip* table = fmTableChip(0);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(std::memcmp(owned.get(), table, sizeof(FmChip)), 0)
        << "power-on state, clock " << clock;
    const std::vector<int16_t> fromTable =
        play(table, program, length, 1,
             [](FmChip*, int16_t* buffer, int count) { fmRender(0, buffer, count); });
    EXPECT_EQ(play(owned.get(), program, length, 1), fromTable) << "clock " << clock;
    EXPECT_EQ(std::memcmp(owned.get(), table, sizeof(FmChip)), 0) << "final state, clock " << clock;
    int sounding = 0;
    for (int16_t s : fromTable) sounding += s != 0;
    EXPECT_GT(sounding, length / 2) << "the program is heard";
    fmChipReset(owned.get());
    fmResetChip(0);
    EXPECT_EQ(std::memcmp(owned.get(), table, sizeof(FmChip)), 0) << "after reset, clock " << clock;
    fmDestroyChips();
  }
  fmChipDestroy(nullptr);
}

// The record port functions are the index functions' behaviour.
TEST(Instances, RecordPortsMatchIndexPorts) {
  OwnedChip owned = newChip();
  ASSERT_EQ(fmCreateChips(1, 3600000, 44100), 0);
  const int writes[][2] = {{0x02, 0xFF}, {0x04, 0x01}};
  for (const auto& w : writes) {
    EXPECT_EQ(fmChipWritePort(owned.get(), 0, w[0]), fmWritePort(0, 0, w[0]));
    EXPECT_EQ(fmChipWritePort(owned.get(), 1, w[1]), fmWritePort(0, 1, w[1]));
  }
  bool raised = false;
  for (int read = 0; read < 200; ++read) {
    const int status = fmChipReadPort(owned.get(), 0);
    EXPECT_EQ(status, fmReadPort(0, 0)) << "read " << read;
    raised = raised || (status & 0x80) != 0;
  }
  EXPECT_TRUE(raised) << "timer 1 overflowed on the reads";
  EXPECT_EQ(fmChipReadPort(owned.get(), 1), 0xFF);
  fmDestroyChips();
}

/*
** Chips rendered by turns on one thread, in blocks of several sizes, give
** exactly what each gives alone: nothing one chip remembers between
** samples leaks into another.
*/
TEST(Instances, AlternatingChipsRenderAsAlone) {
  const auto programA = randomProgram(11, length);
  const auto programB = randomProgram(12, length);
  std::vector<int16_t> aloneA, aloneB;
  {
    OwnedChip a = newChip(), b = newChip(3579545, 48000);
    aloneA = play(a.get(), programA, length, 512);
    aloneB = play(b.get(), programB, length, 512);
  }
  ASSERT_NE(aloneA, aloneB);
  for (int block : {1, 7, 300}) {
    OwnedChip a = newChip(), b = newChip(3579545, 48000);
    ProgramPlayer playerA(a.get(), programA, length), playerB(b.get(), programB, length);
    while (!playerA.done() || !playerB.done()) {
      if (!playerA.done()) playerA.step(block);
      if (!playerB.done()) playerB.step(block);
    }
    EXPECT_EQ(playerA.samples(), aloneA) << "block " << block;
    EXPECT_EQ(playerB.samples(), aloneB) << "block " << block;
  }

  // Two chips of the table, by turns, as well.
  ASSERT_EQ(fmCreateChips(2, 3600000, 44100), 0);
  auto byIndex = [](FmChip* chip, int16_t* buffer, int count) {
    fmRender(chip == fmTableChip(0) ? 0 : 1, buffer, count);
  };
  const auto programC = randomProgram(13, length);
  std::vector<int16_t> aloneC;
  {
    OwnedChip c = newChip();
    aloneC = play(c.get(), programC, length, 64);
  }
  ProgramPlayer player0(fmTableChip(0), programA, length),
      player1(fmTableChip(1), programC, length);
  while (!player0.done() || !player1.done()) {
    if (!player0.done()) player0.step(5, byIndex);
    if (!player1.done()) player1.step(5, byIndex);
  }
  EXPECT_EQ(player0.samples(), aloneA);
  EXPECT_EQ(player1.samples(), aloneC);
  fmDestroyChips();
}

// A loud held note on channel ch at total level `level`: the carrier at the
// fastest attack with sustain held, the modulator silent.
void keyNote(std::vector<chipprograms::TimedWrite>& w, int ch, int level) {
  const int m = chipprograms::firstSlot[ch], c = m + 3;
  const int regs[][2] = {{0x20 + m, 0x20}, {0x40 + m, 0x3F}, {0x60 + m, 0x00},
                         {0x80 + m, 0x0F}, {0x20 + c, 0x21}, {0x40 + c, level},
                         {0x60 + c, 0xF0}, {0x80 + c, 0x08}, {0xA0 + ch, 0x50 + 9 * ch},
                         {0xB0 + ch, 0x31}};
  for (const auto& r : regs) w.push_back({0, r[0], r[1]});
}

/*
** The peaks of a metered render. Channels do not interact, so the peak of
** a channel in a render of several is the largest |sample| of a render in
** which it sounds alone; a silent channel's peak stays 0. In rhythm mode
** the drums are keyed on the sine with the other drums silent.
*/
TEST(Instances, MeteredRenderGivesTheSamplesAndTheChannelPeaks) {
  const struct {
    const char* what;
    std::vector<int> melodic;  // keyed melodic channels
    int drums;                 // register 0xBD (0 for none)
  } cases[] = {
      {"one channel", {3}, 0},
      {"four channels at falling levels", {0, 2, 5, 8}, 0},
      {"rhythm: bass drum, tom-tom and one melodic channel", {1}, 0x34},
      {"rhythm: hi-hat and snare", {}, 0x29},
  };
  for (const auto& c : cases) {
    auto programWith = [&](const std::vector<int>& channels, int drums) {
      std::vector<chipprograms::TimedWrite> w = {{0, 0x01, 0x20}};
      for (int ch : channels) keyNote(w, ch, ch);  // total level ch: louder on lower channels
      if (c.drums != 0) {
        // Every drum operator set up loud, only the named drums keyed.
        for (int ch : {6, 7, 8}) {
          keyNote(w, ch, 0);
          w.back().value = 0x11;  // channel key off: the drums key them
          const int m = chipprograms::firstSlot[ch];
          for (auto r :
               {std::pair{0x40 + m, 0}, std::pair{0x60 + m, 0xF0}, std::pair{0x80 + m, 0x08}})
            w.push_back({0, r.first, r.second});
        }
        w.push_back({0, 0xBD, 0x20 | drums});
      }
      return w;
    };
    const auto program = programWith(c.melodic, c.drums);
    OwnedChip plain = newChip(), metered = newChip();
    const std::vector<int16_t> expected = play(plain.get(), program, length, 700);
    uint16_t peaks[9] = {};
    auto meteredRender = [&](FmChip* chip, int16_t* buffer, int count) {
      fmChipRenderMetered(chip, buffer, count, peaks);
    };
    EXPECT_EQ(play(metered.get(), program, length, 700, meteredRender), expected) << c.what;

    uint16_t alone[9] = {};
    auto peakOf = [&](const std::vector<int>& channels, int drums) {
      OwnedChip chip = newChip();
      int peak = 0;
      for (int16_t s : play(chip.get(), programWith(channels, drums), length, 700))
        peak = std::max(peak, std::abs(s));
      return static_cast<uint16_t>(peak);
    };
    for (int ch : c.melodic) alone[ch] = peakOf({ch}, 0);
    if (c.drums != 0) {
      alone[6] = peakOf({}, c.drums & 0x10);
      alone[7] = peakOf({}, c.drums & 0x09);
      alone[8] = peakOf({}, c.drums & 0x06);
    }
    for (int ch = 0; ch < 9; ++ch) EXPECT_EQ(peaks[ch], alone[ch]) << c.what << ", channel " << ch;
    for (int ch : c.melodic)
      EXPECT_GT(peaks[ch], 1500) << c.what << ", channel " << ch << " is loud";
    const int drumBits[3] = {0x10, 0x09, 0x06};
    for (int k = 0; k < 3; ++k) {
      if (c.drums & drumBits[k]) {
        EXPECT_GT(peaks[6 + k], 1500) << c.what << ", channel " << 6 + k << " is loud";
      }
    }
  }
}

// The meter only raises peaks, a count of 0 renders and meters nothing, and
// the table's chips meter as owned ones do.
TEST(Instances, MeterRaisesPeaksOnly) {
  std::vector<chipprograms::TimedWrite> program;
  keyNote(program, 0, 0);
  OwnedChip chip = newChip();
  uint16_t peaks[9] = {40000, 0, 0, 0, 0, 0, 0, 0, 7};
  play(chip.get(), program, 4410, 441, [&](FmChip* c, int16_t* buffer, int count) {
    fmChipRenderMetered(c, buffer, count, peaks);
  });
  EXPECT_EQ(peaks[0], 40000);
  EXPECT_EQ(peaks[8], 7);
  EXPECT_EQ(peaks[1], 0);

  ASSERT_EQ(fmCreateChips(1, 3600000, 44100), 0);
  for (const auto& w : program) {
    fmWritePort(0, 0, w.reg);
    fmWritePort(0, 1, w.value);
  }
  std::vector<int16_t> buffer(4410, 99);
  uint16_t fresh[9] = {};
  fmChipRenderMetered(fmTableChip(0), buffer.data(), 0, fresh);
  for (uint16_t p : fresh) EXPECT_EQ(p, 0);
  EXPECT_EQ(buffer[0], 99);
  fmChipRenderMetered(fmTableChip(0), buffer.data(), 4410, fresh);
  EXPECT_GT(fresh[0], 4000);
  EXPECT_LE(fresh[0], 4084);
  fmDestroyChips();
}

}  // namespace
