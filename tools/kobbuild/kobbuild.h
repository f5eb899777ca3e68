// A small writer of KOB module files from plain records: the example-song
// composer builds its songs with it, and the tests build their fixture
// modules in code with it instead of keeping binary files.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

struct KobEvent {
  uint8_t channel = 0;     // 0..8 (anything up to 127 may be written)
  uint8_t note = 0;        // 0 none, 1..12, 15 key off
  uint8_t octave = 0;      // 0..7
  uint8_t instrument = 0;  // 0 none, 1..31
  uint8_t effect = 0;      // 0..15; 0 writes no parameter byte
  uint8_t param = 0;       // 0..127
};

struct KobLine {
  uint8_t line = 0;  // 0..63, increasing within a pattern
  std::vector<KobEvent> events;
};

// A pattern with no lines is written as one byte 0xFF: a flagged last line
// whose number never matches, so all 64 lines pass without events.
struct KobPattern {
  std::vector<KobLine> lines;
};

struct KobInstrument {
  uint8_t number = 1;  // 1..31
  // Data bytes in file order: 0x20 carrier, 0x20 modulator, 0x40 carrier,
  // 0x40 modulator, 0x60 c, 0x60 m, 0x80 c, 0x80 m, 0xC0, 0xE0 c, 0xE0 m.
  std::array<uint8_t, 11> data{};
};

struct KobModule {
  uint8_t flags = 0x06;         // speed in bits 0..5, slow rate bits 5..6
  bool hasDescription = false;  // sets flags bit 7 when written
  std::string description;
  std::vector<KobInstrument> instruments;
  std::vector<uint8_t> orders;       // pattern numbers, or 0x80 | position for a jump
  std::vector<KobPattern> patterns;  // pattern n is entry n of the offset table
};

// Encodes one event's bytes (channel byte without its last-event bit).
std::vector<uint8_t> kobEncodeEvent(const KobEvent& event);

// Writes the whole module: header, description, instruments, orders, the
// offset table (one entry per pattern) and the patterns in number order.
std::vector<uint8_t> kobBuild(const KobModule& module);
