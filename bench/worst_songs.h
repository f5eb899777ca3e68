// The hardest songs the benchmarks play, built in code: a module that keeps
// every operator of all nine channels sounding and moving, and a register
// log that does the same with the rhythm section on, both LFO depths
// switching and every waveform. Each is what a busy real song does to the
// chip, at its worst all the time.
#pragma once

#include <cstdint>
#include <vector>

#include "kobbuild.h"
#include "vgm_writer.h"

namespace worstsongs {

/*
** Four instruments, every operator with tremolo, vibrato and key-scale rate
** and no sustain hold (a held note keeps falling at its release rate), fast
** attacks and audible decays, so that an envelope is always attacking,
** decaying or releasing; feedback 7 on two of them, 5 and 3 on the others,
** two on the FM connection and two additive; some key-scale levels.
** Data bytes: 0x20 c, 0x20 m, 0x40 c, 0x40 m, 0x60 c, 0x60 m, 0x80 c,
** 0x80 m, 0xC0, 0xE0 c, 0xE0 m.
*/
inline std::vector<KobInstrument> instruments() {
  return {
      {1, {0xD1, 0xD2, 0x40, 0x92, 0xA6, 0xB5, 0x47, 0x56, 0x0E, 0x00, 0x00}},
      {2, {0xD2, 0xD4, 0x00, 0x1C, 0xC8, 0x97, 0x35, 0x64, 0x0B, 0x00, 0x00}},
      {3, {0xD1, 0xD1, 0x80, 0x50, 0x9A, 0xD8, 0x26, 0x38, 0x0E, 0x00, 0x00}},
      {4, {0xD3, 0xD1, 0x08, 0x24, 0xB4, 0xF6, 0x53, 0x75, 0x07, 0x00, 0x00}},
  };
}

/*
** The module: speed 2 at 50 ticks a second, every channel striking a new
** note every two lines (four ticks), the channels a line apart, so that
** half of them key on at every other line; between the notes portamento
** up and down or volume slides keep the frequencies and the carrier levels
** changing on every tick. Eight patterns with different notes and
** instruments, 100 order entries: 4:16 of music, long enough for a seek
** to 3:00.
*/
inline std::vector<uint8_t> module() {
  KobModule m;
  m.flags = 0x02;
  m.instruments = instruments();
  for (int p = 0; p < 8; ++p) {
    KobPattern pattern;
    for (uint8_t line = 0; line < 64; ++line) {
      KobLine stored{line, {}};
      for (uint8_t c = 0; c < 9; ++c) {
        const int step = line / 2 + 3 * c + 5 * p;
        if ((line + c) % 2 == 0) {
          stored.events.push_back(KobEvent{c, static_cast<uint8_t>(1 + (step * 7) % 12),
                                           static_cast<uint8_t>(2 + (step + c) % 4),
                                           static_cast<uint8_t>(1 + (c + p + line / 8) % 4), 10,
                                           static_cast<uint8_t>(c % 2 ? 2 : 53)});
        } else {
          const uint8_t effect = (step % 3 == 0) ? 10 : static_cast<uint8_t>(1 + step % 2);
          const uint8_t param = effect == 10 ? 3 : static_cast<uint8_t>(1 + step % 4);
          stored.events.push_back(KobEvent{c, 0, 0, 0, effect, param});
        }
      }
      pattern.lines.push_back(stored);
    }
    m.patterns.push_back(pattern);
  }
  for (int k = 0; k < 100; ++k) m.orders.push_back(static_cast<uint8_t>((k * 3) % 8));
  return kobBuild(m);
}

// A channel's first operator slot; its second is three above.
inline int firstSlot(int channel) { return (channel / 3) * 8 + channel % 3; }

/*
** The register log: 4:00 at 50 updates a second. Waveform select on and
** every operator on a waveform of its own, changed every few seconds; six
** melodic channels programmed like the module's (each keyed on anew every
** three ticks, the others moving in pitch and level on every tick); the
** rhythm section on, the five drums struck at periods of 2 to 8 ticks; and
** the tremolo and vibrato depths cycling through all four settings, one a
** second. Without the rhythm section (for the chip's own benchmarks) all
** nine channels play melodic, and the drum keys are left out.
*/
inline TestVgm logProgram(bool rhythm = true, int seconds = 240) {
  TestVgm v;
  v.clockField = 3600000;
  const std::vector<KobInstrument> voices = instruments();
  uint32_t random = 12345;
  auto next = [&random](uint32_t n) {
    random = random * 1103515245u + 12345u;
    return (random >> 16) % n;
  };
  auto program = [&](int ch, const KobInstrument& voice) {
    const int m = firstSlot(ch), c = m + 3;
    const auto& d = voice.data;
    v.writes({{0x20 + m, d[1]},
              {0x20 + c, d[0]},
              {0x40 + m, d[3]},
              {0x40 + c, d[2]},
              {0x60 + m, d[5]},
              {0x60 + c, d[4]},
              {0x80 + m, d[7]},
              {0x80 + c, d[6]}});
    v.write(0xC0 + ch, d[8]);
  };
  v.write(0x01, 0x20);
  uint32_t fnum[9];
  for (int ch = 0; ch < 9; ++ch) {
    program(ch, voices[static_cast<size_t>(ch % 4)]);
    fnum[ch] = 0x160 + next(0x200);
    v.write(0xA0 + ch, static_cast<int>(fnum[ch] & 0xFF));
    v.write(0xB0 + ch, static_cast<int>((3 << 2) | (fnum[ch] >> 8)));
  }
  const int ticks = seconds * 50;
  const int melodic = rhythm ? 6 : 9;
  const int drumPeriod[5] = {8, 3, 4, 6, 2};  // cymbal, hi-hat... as bits 0..4 below
  for (int t = 0; t < ticks; ++t) {
    if (t % 150 == 0) {
      for (int ch = 0; ch < 9; ++ch)
        for (int slot : {firstSlot(ch), firstSlot(ch) + 3})
          v.write(0xE0 + slot, static_cast<int>(next(4)));
    }
    for (int ch = 0; ch < melodic; ++ch) {
      const int block = 2 + static_cast<int>((static_cast<uint32_t>(t / 3 + ch) * 5u) % 4);
      if ((t + ch) % 3 == 0) {
        v.write(0xB0 + ch, static_cast<int>((block << 2) | (fnum[ch] >> 8)));  // key off
        if ((t / 3 + ch) % 4 == 0) program(ch, voices[next(4)]);
        fnum[ch] = 0x160 + next(0x200);
        v.write(0xA0 + ch, static_cast<int>(fnum[ch] & 0xFF));
        v.write(0xB0 + ch, static_cast<int>(0x20 | (block << 2) | (fnum[ch] >> 8)));
      } else {
        fnum[ch] = (fnum[ch] + ((t & 1) ? 3u : 0x3FEu)) & 0x3FF;
        v.write(0xA0 + ch, static_cast<int>(fnum[ch] & 0xFF));
        v.write(0xB0 + ch, static_cast<int>(0x20 | (block << 2) | (fnum[ch] >> 8)));
        v.write(0x40 + firstSlot(ch) + 3, static_cast<int>(next(24)));
      }
    }
    int drums = 0;
    for (int k = 0; k < 5; ++k)
      if (t % drumPeriod[k] == 0) drums |= 1 << k;
    const int depth = ((t / 50) % 4) << 6;
    v.write(0xBD, depth | (rhythm ? 0x20 | drums : 0));
    v.wait50th();
  }
  v.end();
  return v;
}

inline std::vector<uint8_t> rhythmLog() { return logProgram().bytes(); }

}  // namespace worstsongs
