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
