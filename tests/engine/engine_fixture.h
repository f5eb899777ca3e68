// Shared by the engine's tests: songs opened from bytes and closed at the
// end of their scope, whole renders, the example modules and a busy module.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine.h"
#include "kobbuild.h"
#include "temp_files.h"

namespace enginetest {

struct SongCloser {
  void operator()(Song* song) const { songClose(song); }
};
using SongPtr = std::unique_ptr<Song, SongCloser>;

// Opens a song; a refusal fails the test with the reader's line.
inline SongPtr open(const std::vector<uint8_t>& bytes) {
  SongRefusal refusal;
  Song* song = songOpen(bytes.data(), bytes.size(), &refusal);
  EXPECT_NE(song, nullptr) << refusal.reason;
  return SongPtr(song);
}

inline std::vector<uint8_t> example(const std::string& name) {
  return support::readFile(KORVO_SOURCE_DIR "/examples/" + name);
}

// Renders `count` samples in calls of `chunk` (fewer at the song's end).
inline std::vector<int16_t> render(Song* song, size_t count, size_t chunk = 4096) {
  std::vector<int16_t> out(count);
  size_t done = 0;
  while (done < count) {
    size_t got = songRender(song, out.data() + done, std::min(chunk, count - done));
    if (got == 0) break;
    done += got;
  }
  out.resize(done);
  return out;
}

inline KobInstrument tone(uint8_t number, uint8_t modulatorLevel) {
  return KobInstrument{
      number, {0x21, 0x23, 0x00, modulatorLevel, 0xF2, 0xF4, 0x34, 0x56, 0x0C, 0x01, 0x02}};
}

// Notes on four channels with a portamento, a volume slide, a speed change
// and jumps, at the fast or the slow tick rate.
inline std::vector<uint8_t> busyModule(uint8_t flags) {
  KobModule module;
  module.flags = flags;
  module.instruments = {tone(1, 0x10), tone(2, 0x20)};
  module.orders = {0, 1};
  KobPattern first;
  first.lines = {KobLine{0, {KobEvent{0, 1, 4, 1}, KobEvent{1, 5, 3, 2, 1, 3}}},
                 KobLine{2, {KobEvent{2, 9, 5, 1, 10, 20}}},
                 KobLine{5, {KobEvent{0, 15, 0}, KobEvent{0, 0, 0, 0, 15, 2}}},
                 KobLine{9, {KobEvent{1, 12, 2, 1}, KobEvent{2, 0, 0, 0, 13, 0}}}};
  KobPattern second;
  second.lines = {KobLine{0, {KobEvent{3, 3, 4, 2, 2, 5}}},
                  KobLine{3, {KobEvent{0, 0, 0, 0, 13, 4}}}};
  module.patterns = {first, second};
  return kobBuild(module);
}

inline bool audible(const std::vector<int16_t>& samples) {
  for (int16_t s : samples)
    if (s > 500 || s < -500) return true;
  return false;
}

}  // namespace enginetest
