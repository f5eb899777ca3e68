// Modules built in code for the tests of the tools and the GStreamer plugin,
// with lengths that follow from their structure: every line of a pattern
// lasts `speed` ticks.
#pragma once

#include <cstdint>

#include "kobbuild.h"

inline KobInstrument fixtureInstrument(uint8_t number, uint8_t feedback) {
  // A held tone: carrier loud, modulator moderate, quick attack.
  return KobInstrument{number,
                       {0x21, 0x21, 0x08, 0x20, 0xF2, 0xF3, 0x24, 0x24,
                        static_cast<uint8_t>(feedback << 1), 0x00, 0x01}};
}

// One pattern at 50 ticks a second and speed 3, looping to its start:
// notes on two channels, a portamento, a volume slide and a key off.
// One pass is 64 x 3 x 882 samples.
inline KobModule loopingTune() {
  KobModule m;
  m.flags = 3;
  m.hasDescription = true;
  m.description = "fixture tune";
  m.instruments = {fixtureInstrument(1, 3), fixtureInstrument(2, 6)};
  KobPattern p;
  p.lines = {
      {0, {{0, 1, 4, 1, 0, 0}, {1, 8, 3, 2, 0, 0}}},
      {4, {{0, 0, 0, 0, 1, 6}}},
      {8, {{0, 5, 4, 0, 10, 3}, {2, 3, 2, 1, 0, 0}}},
      {16, {{1, 15, 0, 0, 0, 0}}},
      {40, {{0, 10, 5, 1, 2, 4}}},
  };
  m.patterns = {p};
  m.orders = {0};
  return m;
}
inline constexpr int64_t loopingTunePass = 64 * 3 * 882;

// An intro pattern and a body, slow tick rate, speed 2, order list
// 0, 1, jump to 1: the loop point is the body's line 0, one pattern in.
inline KobModule introAndBody() {
  KobModule m;
  m.flags = 0x40 | 2;
  m.instruments = {fixtureInstrument(3, 1)};
  KobPattern intro, body;
  intro.lines = {{0, {{0, 3, 3, 3, 0, 0}}}, {32, {{0, 7, 3, 0, 0, 0}}}};
  body.lines = {{0, {{1, 10, 4, 3, 0, 0}}}, {20, {{1, 2, 5, 0, 3, 8}}}};
  m.patterns = {intro, body};
  m.orders = {0, 1, 0x81};
  return m;
}
inline constexpr int64_t introAndBodyLoopStart = 64 * 2 * 2450;
inline constexpr int64_t introAndBodyPass = 2 * 64 * 2 * 2450;

/*
** All nine channels busy, at 50 ticks a second and speed 3, once through
** (no loop): each channel strikes a note every eight lines, a line after
** the channel before it, on an FM instrument or an additive one with
** feedback, and slides its pitch or its volume in between; loud enough
** together to pass the 16-bit range at times. With `only` set (0..8) the
** module keeps that channel's events alone, so that it sounds as it does
** in the whole song but by itself. One pass is 64 x 3 x 882 samples.
*/
inline KobModule nineChannelTune(int only = -1) {
  KobModule m;
  m.flags = 3;
  KobInstrument fm = fixtureInstrument(1, 4), additive = fixtureInstrument(2, 5);
  fm.data[2] = additive.data[2] = additive.data[3] = 0;  // both carriers and one modulator at full level
  additive.data[8] |= 1;
  m.instruments = {fm, additive};
  KobPattern p;
  for (uint8_t line = 0; line < 64; ++line) {
    KobLine stored{line, {}};
    for (uint8_t c = 0; c < 9; ++c) {
      if (only >= 0 && c != only) continue;
      const int phase = (line + 8 - c % 8) % 8;
      if (phase == 0)
        stored.events.push_back(KobEvent{c, static_cast<uint8_t>(1 + (line / 8 + 5 * c) % 12),
                                         static_cast<uint8_t>(2 + c % 4),
                                         static_cast<uint8_t>(1 + (line / 8 + c) % 2), 0, 0});
      else if (phase == 3)
        stored.events.push_back(KobEvent{c, 0, 0, 0, static_cast<uint8_t>(c % 2 ? 1 : 10),
                                         static_cast<uint8_t>(c % 2 ? 3 : 2)});
    }
    if (!stored.events.empty()) p.lines.push_back(stored);
  }
  m.patterns = {p};
  m.orders = {0};
  return m;
}
inline constexpr int64_t nineChannelTunePass = 64 * 3 * 882;

// A plain held tone for the library's tests.
inline KobInstrument fixtureTone(uint8_t number) {
  return KobInstrument{number, {0x21, 0x22, 0x00, 0x18, 0xF3, 0xF2, 0x35, 0x46, 0x0A, 0x00, 0x01}};
}

// A short song with an intro: order 0 plays once, then orders 1 and 2 loop
// (the jump entry goes back to position 1). Speed 2, fast tick rate (882
// samples a tick); a description with a tab; a pattern break, a volume
// slide and key offs on the way.
inline KobModule introAndLoop() {
  KobModule module;
  module.flags = 0x02;
  module.hasDescription = true;
  module.description = "intro\tand loop";
  module.instruments = {fixtureTone(1), fixtureTone(3)};
  module.orders = {0, 1, 2, 0x81};
  KobPattern intro;
  intro.lines = {KobLine{0, {KobEvent{0, 1, 4, 1}, KobEvent{1, 5, 3, 3}}},
                 KobLine{20, {KobEvent{0, 15, 0}, KobEvent{2, 8, 5, 1, 1, 2}}}};
  KobPattern loopA;
  loopA.lines = {KobLine{0, {KobEvent{3, 3, 4, 3, 10, 10}}},
                 KobLine{16, {KobEvent{0, 0, 0, 0, 13, 32}}}};
  KobPattern loopB;
  loopB.lines = {KobLine{32, {KobEvent{4, 10, 4, 1}}}, KobLine{48, {KobEvent{4, 15, 0}}}};
  module.patterns = {intro, loopA, loopB};
  return module;
}
