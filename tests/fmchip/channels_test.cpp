// Tests of the channels on their own: the nine contributions of one run
// (stems) add up to the mix, a masked mix is the heard channels' sum, the
// stereo mix follows its pan law, and none of them changes what the chip
// does next. Random register programs, rhythm mode among them, on the
// sample loop the process runs (the test command runs every path).
#include "chip_programs.h"
#include "fm_state.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using chipprograms::ProgramPlayer;
using chipprograms::randomProgram;
using chipprograms::TimedWrite;

constexpr int length = 30000;

int16_t clip(int64_t sum) { return static_cast<int16_t>(std::clamp<int64_t>(sum, -32768, 32767)); }

// A chip made for a test and freed at its end.
struct Chip {
  FmChip* chip = fmChipCreate(3600000, 44100);
  ~Chip() { fmChipDestroy(chip); }
};

/*
** Each test runs with calls of a few sizes, taken in turn (and cut short
** at a write): long calls, which the lanes render; calls of a few
** samples, which go sample by sample; and the two mixed, so that the
** records pass from one way to the other again and again.
*/
struct CallSizes {
  const char* name;
  std::vector<int> sizes;
};
const CallSizes callSizes[] = {
    {"long", {700}},
    {"short", {1, 2, 3, 4}},
    {"mixed", {1, 700, 4, 5, 3, 64, 2}},
};

class Channels : public testing::TestWithParam<CallSizes> {
 protected:
  // Renders a program, each call by render(chip, at, count), and returns
  // the chip's final record.
  using CallRender = std::function<void(FmChip*, int at, int count)>;
  std::vector<uint8_t> playInCalls(const std::vector<TimedWrite>& program,
                                   const CallRender& render) const {
    Chip owned;
    ProgramPlayer player(owned.chip, program, length);
    const int16_t* base = player.samples().data();
    const std::vector<int>& sizes = GetParam().sizes;
    for (size_t turn = 0; !player.done(); ++turn)
      player.step(sizes[turn % sizes.size()], [&](FmChip* chip, int16_t* buffer, int count) {
        render(chip, static_cast<int>(buffer - base), count);
      });
    const auto* bytes = reinterpret_cast<const uint8_t*>(owned.chip);
    return {bytes, bytes + sizeof(FmChip)};
  }

  struct Plain {
    std::vector<int16_t> mono;
    std::vector<uint8_t> state;
  };
  Plain plainRender(const std::vector<TimedWrite>& program) const {
    Plain p{std::vector<int16_t>(length), {}};
    p.state = playInCalls(program, [&](FmChip* chip, int at, int count) {
      fmChipRender(chip, p.mono.data() + at, count);
    });
    return p;
  }

  std::vector<int32_t> stemsOf(const std::vector<TimedWrite>& program,
                               std::vector<uint8_t>* state) const {
    std::vector<int32_t> stems(9 * static_cast<size_t>(length));
    *state = playInCalls(program, [&](FmChip* chip, int at, int count) {
      fmChipRenderStems(chip, stems.data() + 9 * at, count);
    });
    return stems;
  }

  // A program with its plain render and its stems, each with the chip they
  // leave.
  struct Renders {
    std::vector<TimedWrite> program;
    Plain plain;
    std::vector<int32_t> stems;
    std::vector<uint8_t> stemsState;
  };
  Renders rendersOf(std::vector<TimedWrite> program) const {
    Renders r{std::move(program), {}, {}, {}};
    r.plain = plainRender(r.program);
    r.stems = stemsOf(r.program, &r.stemsState);
    return r;
  }

  struct Stereo {
    std::vector<int16_t> left, right;
    std::vector<uint8_t> state;
  };
  Stereo stereoOf(const std::vector<TimedWrite>& program, const int pans[9], unsigned mask) const {
    const FmStereoGains gains = fmStereoGains(pans, mask);
    std::vector<int16_t> frames(2 * static_cast<size_t>(length));
    Stereo s;
    s.state = playInCalls(program, [&](FmChip* chip, int at, int count) {
      fmChipRenderStereo(chip, frames.data() + 2 * at, count, gains);
    });
    for (int n = 0; n < length; ++n) {
      s.left.push_back(frames[2 * n]);
      s.right.push_back(frames[2 * n + 1]);
    }
    return s;
  }
};

INSTANTIATE_TEST_SUITE_P(Calls, Channels, testing::ValuesIn(callSizes),
                         [](const testing::TestParamInfo<CallSizes>& calls) {
                           return std::string(calls.param.name);
                         });

// The seeds' programs: all nine channels busy, rhythm mode switched on and
// off among their writes.
const uint32_t seeds[] = {11, 12, 13, 14};

TEST_P(Channels, StemsAddUpToTheMixAndLeaveTheSameChip) {
  for (uint32_t seed : seeds) {
    const auto [program, plain, stems, state] = rendersOf(randomProgram(seed, length));
    EXPECT_EQ(state, plain.state) << "seed " << seed;
    int differing = 0, busy = 0;
    for (int n = 0; n < length; ++n) {
      int64_t sum = 0;
      for (int c = 0; c < 9; ++c) sum += stems[9 * n + c];
      differing += clip(sum) != plain.mono[n];
    }
    for (int c = 0; c < 9; ++c) {
      int heard = 0;
      for (int n = 0; n < length; ++n) heard += stems[9 * n + c] != 0;
      busy += heard > length / 10;
    }
    EXPECT_EQ(differing, 0) << "seed " << seed;
    EXPECT_GE(busy, 6) << "seed " << seed << ": most channels are heard";
  }
}

// The writes of a program that reach channel ch alone (its operators and
// its channel registers, and waveform select), so that it sounds alone.
std::vector<TimedWrite> onlyChannel(const std::vector<TimedWrite>& program, int ch) {
  const int first = chipprograms::firstSlot[ch];
  std::vector<TimedWrite> kept;
  for (const TimedWrite& w : program) {
    const int low = w.reg & 0x1F, group = w.reg & 0xE0;
    const bool operatorOf =
        group >= 0x20 && group != 0xA0 && group != 0xC0 && (low == first || low == first + 3);
    const bool channelOf =
        (w.reg & 0xF0) >= 0xA0 && (w.reg & 0xF0) <= 0xD0 && (w.reg & 0x0F) == ch && w.reg != 0xBD;
    if (operatorOf || channelOf || w.reg == 0x01) kept.push_back(w);
  }
  return kept;
}

// A channel that sounds alone is the whole mix in its own stem. (Of the
// random programs, the first in which the channel is heard enough.)
TEST_P(Channels, AChannelAloneIsItsOwnStem) {
  for (int ch = 0; ch < 9; ++ch) {
    std::vector<TimedWrite> program;
    for (uint32_t seed = 40; seed < 60; ++seed) {
      program = onlyChannel(randomProgram(seed, length), ch);
      const Plain plain = plainRender(program);
      if (std::count(plain.mono.begin(), plain.mono.end(), 0) < length / 2) break;
    }
    const auto [unused, plain, stems, state] = rendersOf(program);
    int wrong = 0, heard = 0;
    for (int n = 0; n < length; ++n) {
      for (int c = 0; c < 9; ++c) wrong += stems[9 * n + c] != (c == ch ? plain.mono[n] : 0);
      heard += plain.mono[n] != 0;
    }
    EXPECT_EQ(wrong, 0) << "channel " << ch;
    EXPECT_GT(heard, length / 4) << "channel " << ch << " is heard";
  }
}

/*
** Masks, each kept for one call or changed on every call (muting and
** unmuting mid-song): the mix is the heard channels' stems summed and
** clipped, and the chip ends as a plain render leaves it.
*/
TEST_P(Channels, MaskedMixesAreTheHeardChannels) {
  const struct {
    const char* what;
    std::vector<unsigned> masks;  // one per call, in turn
  } cases[] = {
      {"all nine", {fmAllChannels}},
      {"none", {0}},
      {"channel 0 alone", {0x001}},
      {"the drum channels", {0x1C0}},
      {"all but channel 4", {0x1EF}},
      {"muted and unmuted by turns", {fmAllChannels, 0x0AA, 0x155, 0, fmAllChannels}},
  };
  for (uint32_t seed : seeds) {
    const auto [program, plain, stems, state] = rendersOf(randomProgram(seed, length));
    for (const auto& c : cases) {
      std::vector<int16_t> mixed(length);
      std::vector<unsigned> maskOf(length);
      size_t turn = 0;
      const auto maskedState = playInCalls(program, [&](FmChip* chip, int at, int count) {
        const unsigned mask = c.masks[turn++ % c.masks.size()];
        std::fill(maskOf.begin() + at, maskOf.begin() + at + count, mask);
        fmChipRenderMasked(chip, mixed.data() + at, count, mask);
      });
      EXPECT_EQ(maskedState, plain.state) << c.what << ", seed " << seed;
      int differing = 0;
      for (int n = 0; n < length; ++n) {
        int64_t sum = 0;
        for (int ch = 0; ch < 9; ++ch)
          if ((maskOf[n] >> ch) & 1) sum += stems[9 * n + ch];
        differing += clip(sum) != mixed[n];
      }
      EXPECT_EQ(differing, 0) << c.what << ", seed " << seed;
      if (c.masks.size() == 1 && c.masks[0] == fmAllChannels) {
        EXPECT_EQ(mixed, plain.mono) << seed;
      }
    }
  }
}

/*
** The pan law: a centred channel at its mono level on both sides, a
** hard-panned one on its own side only, one channel muted on both, and a
** channel alone at half right heard on the left at half its level, rounded
** half up.
*/
TEST_P(Channels, StereoFollowsThePanLaw) {
  for (uint32_t seed : seeds) {
    const auto [program, plain, stems, state] = rendersOf(randomProgram(seed, length));
    auto sumWithout = [&, &channelStems = stems](int n, int left, int out) {
      int64_t sum = 0;
      for (int ch = 0; ch < 9; ++ch)
        if (ch != left && ch != out) sum += channelStems[9 * n + ch];
      return clip(sum);
    };

    const int centred[9] = {};
    const Stereo middle = stereoOf(program, centred, fmAllChannels);
    EXPECT_EQ(middle.left, plain.mono) << "seed " << seed;
    EXPECT_EQ(middle.right, plain.mono) << "seed " << seed;
    EXPECT_EQ(middle.state, plain.state) << "seed " << seed;

    // Channel 2 hard left, channel 5 hard right, channel 7 muted.
    const int hard[9] = {0, 0, -fmPanHard, 0, 0, fmPanHard, 0, 0, 0};
    const Stereo sides = stereoOf(program, hard, fmAllChannels & ~(1u << 7));
    int wrong = 0;
    for (int n = 0; n < length; ++n) {
      wrong += sides.left[n] != sumWithout(n, 5, 7);
      wrong += sides.right[n] != sumWithout(n, 2, 7);
    }
    EXPECT_EQ(wrong, 0) << "seed " << seed;

    const int halfRight[9] = {0, 0, 0, fmPanHard / 2, 0, 0, 0, 0, 0};
    const Stereo half = stereoOf(program, halfRight, 1u << 3);
    int halves = 0, odd = 0;
    for (int n = 0; n < length; ++n) {
      const int32_t s = stems[9 * n + 3];
      // Half of s rounded half up: s / 2 when even, (s + 1) / 2 (exact) when odd.
      halves += half.left[n] != clip(s % 2 == 0 ? s / 2 : (s + 1) / 2);
      halves += half.right[n] != clip(s);
      odd += s % 2 != 0;
    }
    EXPECT_EQ(halves, 0) << "seed " << seed;
    EXPECT_GT(odd, 0) << "seed " << seed << ": odd contributions test the rounding";
  }
}

/*
** A meter on a masked mix or on a stereo mix changes none of its samples,
** and its peaks are every channel's, heard in the mix or not: the largest
** |contribution| of each stem.
*/
TEST_P(Channels, MetersReadEveryChannelOfAMaskedOrStereoMix) {
  const unsigned mask = 0x0AA;
  const int pans[9] = {-fmPanHard, 0, 100, 0, -7, fmPanHard, 0, 0, 0};
  for (uint32_t seed : seeds) {
    const auto [program, plain, stems, state] = rendersOf(randomProgram(seed, length));
    uint16_t expected[9] = {};
    for (int n = 0; n < length; ++n)
      for (int c = 0; c < 9; ++c)
        expected[c] = static_cast<uint16_t>(std::max<int>(expected[c], std::abs(stems[9 * n + c])));

    std::vector<int16_t> masked(length), metered(length);
    playInCalls(program, [&](FmChip* chip, int at, int count) {
      fmChipRenderMasked(chip, masked.data() + at, count, mask);
    });
    uint16_t monoPeaks[9] = {};
    const auto monoState = playInCalls(program, [&](FmChip* chip, int at, int count) {
      fmChipRenderMetered(chip, metered.data() + at, count, monoPeaks, mask);
    });
    EXPECT_EQ(metered, masked) << "seed " << seed;
    EXPECT_EQ(monoState, plain.state) << "seed " << seed;

    const FmStereoGains gains = fmStereoGains(pans, mask);
    std::vector<int16_t> frames(2 * size_t{length}), meteredFrames(2 * size_t{length});
    uint16_t stereoPeaks[9] = {};
    playInCalls(program, [&](FmChip* chip, int at, int count) {
      fmChipRenderStereo(chip, frames.data() + 2 * at, count, gains);
    });
    playInCalls(program, [&](FmChip* chip, int at, int count) {
      fmChipRenderStereo(chip, meteredFrames.data() + 2 * at, count, gains, stereoPeaks);
    });
    EXPECT_EQ(meteredFrames, frames) << "seed " << seed;
    for (int c = 0; c < 9; ++c) {
      EXPECT_EQ(monoPeaks[c], expected[c]) << "seed " << seed << ", channel " << c;
      EXPECT_EQ(stereoPeaks[c], expected[c]) << "seed " << seed << ", channel " << c;
    }
    int loudestUnheard = 0;
    for (int c = 0; c < 9; ++c)
      if (((mask >> c) & 1) == 0) loudestUnheard = std::max<int>(loudestUnheard, expected[c]);
    EXPECT_GT(loudestUnheard, 1000) << "seed " << seed << ": an unheard channel is loud";
  }
}

// The path the test command asks for is the one that runs.
TEST(ChipPath, IsTheOneAskedFor) {
  const char* asked = std::getenv("KORVO_CHIP_PATH");
  if (asked == nullptr) GTEST_SKIP() << "KORVO_CHIP_PATH is not set";
  EXPECT_STREQ(fmChipPathName(), asked);
}

}  // namespace
