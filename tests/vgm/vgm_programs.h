// Test-only: register programs built in code with the test VGM writer, and
// the same programs driven straight through the chip's ports, for the
// reader's playback tests and the tools' tests.
#pragma once

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "fmchip.h"
#include "vgm_writer.h"

// The two operator slots of a melodic channel.
inline int modulatorSlot(int channel) { return (channel / 3) * 8 + channel % 3; }
inline int carrierSlot(int channel) { return modulatorSlot(channel) + 3; }

// A plain two-operator voice on `channel`, keyed on at F-number `fnum`.
inline void voice(TestVgm& v, int channel, int fnum, int block, int wave = 0) {
  for (int slot : {modulatorSlot(channel), carrierSlot(channel)}) {
    v.writes({{0x20 + slot, 0x21},
              {0x40 + slot, slot == carrierSlot(channel) ? 0x00 : 0x18},
              {0x60 + slot, 0xF4},
              {0x80 + slot, 0x46},
              {0xE0 + slot, wave}});
  }
  v.write(0xC0 + channel, 0x06);
  v.write(0xA0 + channel, fnum & 0xFF);
  v.write(0xB0 + channel, 0x20 | (block << 2) | (fnum >> 8));
}

// The same program straight through the ports: the steps once, the loop's
// steps `repeats` more times, then the chip alone up to `count` samples.
inline std::vector<int16_t> playDirect(const TestVgm& v, int clock, int repeats, int64_t count) {
  FmChip* chip = fmChipCreate(clock, 44100);
  EXPECT_NE(chip, nullptr);
  if (!chip) return {};
  fmChipReset(chip);
  std::vector<int16_t> out;
  auto run = [&](size_t from) {
    for (size_t i = from; i < v.steps.size(); ++i) {
      const VgmStep& s = v.steps[i];
      if (!s.isWait) {
        fmChipWritePort(chip, 0, s.reg);
        fmChipWritePort(chip, 1, s.value);
        continue;
      }
      size_t at = out.size();
      out.resize(at + static_cast<size_t>(s.reg));
      fmChipRender(chip, out.data() + at, s.reg);
    }
  };
  run(0);
  for (int i = 0; i < repeats; ++i) run(v.loopStep);
  if (static_cast<int64_t>(out.size()) < count) {
    size_t at = out.size();
    out.resize(static_cast<size_t>(count));
    fmChipRender(chip, out.data() + at, static_cast<int>(count - static_cast<int64_t>(at)));
  }
  out.resize(static_cast<size_t>(count));
  fmChipDestroy(chip);
  return out;
}

inline TestVgm rhythmProgram() {
  TestVgm v;
  // Bass drum on channel 6's pair; hi-hat, snare, tom and cymbal on the
  // single operators of channels 7 and 8.
  voice(v, 6, 0x200, 2);
  voice(v, 7, 0x180, 3);
  voice(v, 8, 0x2A0, 4);
  v.write(0xB6, 0x0A).write(0xB7, 0x0D).write(0xB8, 0x12);  // keys off, frequencies kept
  v.write(0xBD, 0x3F).wait(3000);                           // all five drums
  v.write(0xBD, 0x20).wait(500);                            // drums released
  v.write(0xBD, 0x35).wait(2500);                           // bass drum, snare, hi-hat
  v.write(0xBD, 0x00);                                      // back to melodic channels
  v.write(0xB6, 0x2A).write(0xB7, 0x2D).write(0xB8, 0x32).wait(4000);
  return v.end(), v;
}

inline TestVgm waveformProgram() {
  TestVgm v;
  v.write(0x01, 0x20);
  voice(v, 0, 0x240, 4, 1);
  voice(v, 1, 0x1C0, 4, 2);
  v.write(0xE3, 3).wait(3000);
  v.write(0x01, 0x00).wait(2000);              // disabled: every waveform back to the sine
  v.write(0xE0, 2).write(0xE3, 1).wait(2000);  // dropped while disabled
  v.write(0x01, 0x20).wait(1500);              // enabled: still the sine
  v.write(0xE0, 3).write(0xE3, 2).wait(2500);
  return v.end(), v;
}

inline TestVgm depthProgram() {
  TestVgm v;
  voice(v, 0, 0x2B0, 4);
  v.write(0x20, 0xE1).write(0x23, 0xE1);  // tremolo and vibrato on both operators
  v.write(0xBD, 0x00).wait(9000);
  v.write(0xBD, 0x80).wait(9000);  // deep tremolo
  v.write(0xBD, 0x40).wait(9000);  // deep vibrato
  v.write(0xBD, 0xC0).wait(9000);
  return v.end(), v;
}

inline TestVgm noteSelectProgram() {
  TestVgm v;
  v.write(0x08, 0x00);
  v.writes({{0x20, 0x31},
            {0x23, 0x31},
            {0x40, 0x90},
            {0x43, 0x80},
            {0x60, 0xC3},
            {0x63, 0xC3},
            {0x80, 0x25},
            {0x83, 0x25},
            {0xC0, 0x02}});
  // F-numbers on both sides of 0x200 and 0x100, so that either note-select
  // bit changes the key-scale index.
  for (int mode : {0x00, 0x40, 0x00, 0x40}) {
    v.write(0x08, mode);
    for (int fnum : {0x1F0, 0x210, 0x0F0, 0x300}) {
      v.write(0xA0, fnum & 0xFF).write(0xB0, 0x20 | (5 << 2) | (fnum >> 8)).wait(1400);
      v.write(0xB0, (5 << 2) | (fnum >> 8)).wait(300);
    }
  }
  return v.end(), v;
}

inline TestVgm waitFormsProgram() {
  TestVgm v;
  voice(v, 2, 0x1A0, 4);
  v.wait(0).wait(1).wait(65535).wait60th().wait50th();
  v.write(0xA2, 0x10);
  for (int n : {1, 2, 9, 16}) v.waitShort(n).write(0xA2, 0x10 + n);
  for (int n : {0, 1, 7, 15}) v.waitDac(n).write(0xA2, 0x40 + n);
  v.wait(2000);
  return v.end(), v;
}

inline TestVgm otherChipsProgram() {
  TestVgm v;
  voice(v, 3, 0x220, 4);
  v.raw({0x50, 0x9F}).raw({0x4F, 0xFF}).raw({0x30, 0x01}).wait(700);
  v.raw({0x52, 0x28, 0xF0}).raw({0x54, 0x08, 0x7F}).raw({0x40, 0x01, 0x02}).wait(700);
  v.dataBlock(0x00, 300).wait(800);
  v.raw({0xA0, 0x07, 0x38}).raw({0xAA, 0xB3, 0x2F}).raw({0xC0, 1, 2, 3}).raw({0xE0, 1, 2, 3, 4});
  v.raw({0x68, 0x66, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})
      .raw({0x90, 0, 1, 2, 3})
      .raw({0x92, 0, 1, 2, 3, 4});
  v.raw({0x93, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9}).raw({0x94, 0}).raw({0x95, 0, 1, 2, 3});
  v.write(0xA3, 0x80).wait(900);
  v.dataBlock(0xC0, 0).wait(600);
  return v.end(), v;
}

inline TestVgm loopProgram() {
  TestVgm v;
  voice(v, 0, 0x200, 4);
  v.wait(2000).markLoop();
  for (int fnum : {0x158, 0x181, 0x1B0, 0x202}) {
    v.write(0xA0, fnum & 0xFF).write(0xB0, 0x20 | (4 << 2) | (fnum >> 8)).wait50th();
    v.write(0xB0, (4 << 2) | (fnum >> 8)).wait60th();
  }
  return v.end(), v;
}
