// Register programs for the chip tests that compare renders: a program is a
// list of register writes at sample positions, made from a seed so that
// each test can ask for as many different ones as it needs, and played into
// a chip record in blocks that never cross a write.
#pragma once

#include "fmchip.h"

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace chipprograms {

struct TimedWrite {
  int at, reg, value;
};

// Register offsets of a channel's first operator; the second is 3 above.
inline constexpr int firstSlot[9] = {0x00, 0x01, 0x02, 0x08, 0x09, 0x0A, 0x10, 0x11, 0x12};

/*
** A program of `length` samples from `seed`: every channel set up with
** random operator registers leaning towards audible ones (low total levels
** on the second operators), then random events spread over the length: key-ons
** and key-offs with new pitches, rhythm-mode changes, level and rate writes,
** waveforms, feedback and connection. The raw generator is used, not a
** distribution, so a seed gives the same program everywhere.
*/
inline std::vector<TimedWrite> randomProgram(uint32_t seed, int length) {
  std::mt19937 random(seed);
  auto pick = [&](uint32_t n) { return static_cast<int>(random() % n); };
  std::vector<TimedWrite> w = {
      {0, 0x01, 0x20}, {0, 0x08, pick(2) * 0x40}, {0, 0xBD, pick(4) * 0x40}};
  auto setUpChannel = [&](int at, int ch) {
    for (int slot : {firstSlot[ch], firstSlot[ch] + 3}) {
      w.push_back({at, 0x20 + slot, pick(256)});
      w.push_back({at, 0x40 + slot, (pick(4) << 6) | pick(slot == firstSlot[ch] ? 64 : 24)});
      w.push_back({at, 0x60 + slot, pick(256)});
      w.push_back({at, 0x80 + slot, pick(256)});
      w.push_back({at, 0xE0 + slot, pick(4)});
    }
    w.push_back({at, 0xC0 + ch, pick(16)});
  };
  auto keyOn = [&](int at, int ch) {
    w.push_back({at, 0xA0 + ch, pick(256)});
    w.push_back({at, 0xB0 + ch, 0x20 | pick(32)});
  };
  for (int ch = 0; ch < 9; ++ch) {
    setUpChannel(0, ch);
    keyOn(0, ch);
  }
  const int events = 12 + length / 800;
  for (int e = 0; e < events; ++e) {
    const int at = pick(static_cast<uint32_t>(length));
    const int ch = pick(9);
    switch (pick(8)) {
      case 0:
      case 1:
        keyOn(at, ch);
        break;
      case 2:
        w.push_back({at, 0xB0 + ch, pick(32)});  // key off
        break;
      case 3:
        w.push_back({at, 0xBD, pick(256)});
        break;
      case 4:
        setUpChannel(at, ch);
        break;
      case 5:
        w.push_back({at, 0xA0 + ch, pick(256)});  // a pitch change while sounding
        break;
      case 6:
        w.push_back({at, 0x40 + firstSlot[ch] + 3 * pick(2), pick(256)});
        break;
      default:
        w.push_back({at, 0x01, pick(2) * 0x20});
        break;
    }
  }
  std::stable_sort(w.begin(), w.end(),
                   [](const TimedWrite& a, const TimedWrite& b) { return a.at < b.at; });
  return w;
}

/*
** Plays a program into a chip a block at a time: each step makes the
** writes due, then renders at most `block` samples, never across a write.
** Several players can take turns on different chips.
*/
class ProgramPlayer {
 public:
  ProgramPlayer(FmChip* chip, const std::vector<TimedWrite>& program, int length)
      : chip_(chip), program_(program), out_(static_cast<size_t>(length)) {}

  bool done() const { return at_ >= static_cast<int>(out_.size()); }

  // render is any function with fmChipRender's shape.
  template <typename Render>
  void step(int block, Render render) {
    const int length = static_cast<int>(out_.size());
    while (next_ < program_.size() && program_[next_].at <= at_) {
      fmChipWritePort(chip_, 0, program_[next_].reg);
      fmChipWritePort(chip_, 1, program_[next_].value);
      ++next_;
    }
    const int end = next_ < program_.size() ? std::min(program_[next_].at, length) : length;
    const int count = std::min(block, end - at_);
    render(chip_, out_.data() + at_, count);
    at_ += count;
  }
  void step(int block) { step(block, fmChipRender); }

  const std::vector<int16_t>& samples() const { return out_; }

 private:
  FmChip* chip_;
  const std::vector<TimedWrite>& program_;
  std::vector<int16_t> out_;
  size_t next_ = 0;
  int at_ = 0;
};

// The whole program's samples, rendered in blocks of at most `block`.
template <typename Render>
std::vector<int16_t> play(FmChip* chip, const std::vector<TimedWrite>& program, int length,
                          int block, Render render) {
  ProgramPlayer player(chip, program, length);
  while (!player.done()) player.step(block, render);
  return player.samples();
}

inline std::vector<int16_t> play(FmChip* chip, const std::vector<TimedWrite>& program, int length,
                                 int block) {
  return play(chip, program, length, block, fmChipRender);
}

}  // namespace chipprograms
