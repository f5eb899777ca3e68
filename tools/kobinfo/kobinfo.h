// What a KOB module holds, as korvo-info shows it: the header, the
// instruments, the order list, the patterns the order list names with their
// stored lines and events, and a warning for everything that playback skips
// or makes safe. It reads the image as the player does, but only inside its
// `length` bytes, whatever they hold: it runs on untrusted files.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct KobEventInfo {
  uint32_t offset = 0;  // of the channel byte
  uint8_t channel = 0, note = 0, octave = 0, instrument = 0, effect = 0, param = 0;
};

struct KobLineInfo {
  uint32_t offset = 0;  // of the line byte
  uint8_t line = 0;
  std::vector<KobEventInfo> events;
};

struct KobPatternInfo {
  unsigned number = 0;
  bool present = false;  // false: no data inside the file, plays as 64 empty lines
  uint32_t offset = 0;
  std::vector<KobLineInfo> lines;  // the stored lines that playback reads
  size_t eventCount = 0;
};

struct KobInstrumentInfo {
  uint32_t offset = 0;  // of the record's number byte
  unsigned number = 0;
  std::array<uint8_t, 11> data{};
};

struct KobSummary {
  // The first fault that stops the reading (no magic, a header, description,
  // instrument list or order list cut off by the end of the file); the
  // fields before it are filled in.
  std::optional<std::string> error;
  uint8_t flags = 0;
  unsigned speed = 0;
  int32_t samplesPerTick = 882;
  bool hasDescription = false;
  std::string description;
  std::vector<KobInstrumentInfo> instruments;  // the records that playback uses
  std::vector<uint8_t> orders;                 // the entries as stored
  std::vector<KobPatternInfo> patterns;        // named by the order list, by number
  std::vector<std::string> warnings;
};

KobSummary kobSummarize(const uint8_t* image, uint32_t length);
