// Shared by the player tests: modules built in code, started on a state of
// the test's own, with every register write the player makes recorded in
// order.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <ostream>
#include <vector>

#include "kobbuild.h"
#include "player_core.h"

struct Write {
  uint8_t reg;
  uint8_t value;
  bool operator==(const Write&) const = default;
};

inline void PrintTo(const Write& w, std::ostream* os) {
  char text[24];
  std::snprintf(text, sizeof text, "{0x%02X<-0x%02X}", w.reg, w.value);
  *os << text;
}

inline KobEvent ev(uint8_t channel, uint8_t note, uint8_t octave, uint8_t instrument = 0,
                   uint8_t effect = 0, uint8_t param = 0) {
  return KobEvent{channel, note, octave, instrument, effect, param};
}

// The event word the sequencer hands over: the four bytes after the channel
// byte, little-endian (the byte after a three-byte event reads as 0 here).
inline uint32_t wordOf(const KobEvent& event) {
  std::vector<uint8_t> bytes = kobEncodeEvent(event);
  uint32_t word = 0;
  for (size_t i = 1; i < bytes.size(); ++i)
    word |= static_cast<uint32_t>(bytes[i]) << (8 * (i - 1));
  return word;
}

// A file image of exactly its length, with no padding after it, so that the
// address sanitizer catches any read past the end of the file.
struct ExactImage {
  std::unique_ptr<uint8_t[]> bytes;
  uint32_t length = 0;
  explicit ExactImage(const std::vector<uint8_t>& file, size_t keep = SIZE_MAX)
      : length(static_cast<uint32_t>(keep < file.size() ? keep : file.size())) {
    bytes.reset(new uint8_t[length ? length : 1]);
    std::copy(file.begin(), file.begin() + length, bytes.get());
  }
};

class PlayerTest : public ::testing::Test {
 protected:
  std::vector<uint8_t> file;
  std::vector<Write> writes;
  PlayerState state{};
  int32_t tickSamples = 882;
  HeaderText description;

  static void record(void* context, uint8_t reg, uint8_t value) {
    static_cast<PlayerTest*>(context)->writes.push_back({reg, value});
  }
  RegisterSink sink() { return RegisterSink{record, this}; }

  // Builds and starts a module. The image is kept as the loader makes it:
  // the file and two zeros.
  void start(const KobModule& module) {
    file = kobBuild(module);
    startFile();
  }
  void startFile() {
    image = file;
    image.push_back(0);
    image.push_back(0);
    sequencerStart(state, image.data(), static_cast<uint32_t>(file.size()), &tickSamples,
                   &description);
    writes.clear();
  }
  void tick() { sequencerTick(state, sink()); }
  // An event as the sequencer hands it over: one the format cannot hold is
  // stepped over.
  void playEvent(int channel, uint32_t word) {
    if (eventIsPlayable(channel, word)) channelPlayEvent(state, sink(), channel, word);
  }
  void runEffects() { channelRunEffects(state, sink()); }
  int pitch(int channel) const { return channelGetPitch(state, channel); }

  // Channels keyed on (0xB0-group writes with the key bit) during one tick.
  std::vector<int> keyOnsOfTick() {
    writes.clear();
    tick();
    std::vector<int> channels;
    for (const Write& w : writes)
      if (w.reg >= 0xB0 && w.reg <= 0xB8 && (w.value & 0x20)) channels.push_back(w.reg - 0xB0);
    return channels;
  }

  // Runs `ticks` ticks and returns, for each channel, the 1-based ticks on
  // which it was keyed on.
  std::vector<std::vector<int>> keyOnTicks(int ticks) {
    std::vector<std::vector<int>> heard(9);
    for (int t = 1; t <= ticks; ++t)
      for (int channel : keyOnsOfTick()) heard[static_cast<size_t>(channel)].push_back(t);
    return heard;
  }

  std::vector<uint8_t> image;
};

// A module of one pattern holding `lines`, at the given flags.
inline KobModule onePattern(std::vector<KobLine> lines, uint8_t flags = 0x06) {
  KobModule module;
  module.flags = flags;
  module.orders = {0};
  module.patterns = {KobPattern{std::move(lines)}};
  return module;
}
