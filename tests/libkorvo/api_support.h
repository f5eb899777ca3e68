// Shared by the library's tests: songs opened through the public API and
// rendered whole, built modules, and the example files.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "kobbuild.h"
#include "korvo.h"

namespace apitest {

struct SongCloser {
  void operator()(korvo_song* song) const { korvo_close(song); }
};
using Song = std::unique_ptr<korvo_song, SongCloser>;

inline std::string examplePath(const std::string& name) {
  return std::string(KORVO_SOURCE_DIR) + "/examples/" + name;
}
inline const std::vector<std::string>& exampleNames() {
  static const std::vector<std::string> names = {"canon.kob", "greensleeves.kob",
                                                 "mountain_king.kob"};
  return names;
}

inline std::vector<uint8_t> readExample(const std::string& path) {
  std::vector<uint8_t> bytes;
  if (FILE* file = std::fopen(path.c_str(), "rb")) {
    uint8_t block[4096];
    size_t got;
    while ((got = std::fread(block, 1, sizeof block, file)) > 0)
      bytes.insert(bytes.end(), block, block + got);
    std::fclose(file);
  }
  EXPECT_FALSE(bytes.empty()) << path;
  return bytes;
}

// Opens a song from bytes; a failure fails the test with the error line.
inline Song openBytes(const std::vector<uint8_t>& bytes) {
  korvo_song* song = nullptr;
  char error[256] = "";
  int status = korvo_open_memory(bytes.data(), bytes.size(), &song, error, sizeof error);
  EXPECT_EQ(status, KORVO_OK) << error;
  return Song(song);
}

inline Song openPath(const std::string& path) {
  korvo_song* song = nullptr;
  char error[256] = "";
  int status = korvo_open_file(path.c_str(), &song, error, sizeof error);
  EXPECT_EQ(status, KORVO_OK) << error;
  return Song(song);
}

// Renders until the song ends (or `limit` samples), `chunk` samples a call;
// every call but the last must fill its buffer.
inline std::vector<int16_t> renderAll(korvo_song* song, size_t chunk, size_t limit = SIZE_MAX) {
  std::vector<int16_t> out;
  std::vector<int16_t> buffer(chunk);
  for (;;) {
    size_t want = std::min(chunk, limit - out.size());
    if (want == 0) break;
    size_t got = korvo_render(song, buffer.data(), want);
    EXPECT_LE(got, want);
    out.insert(out.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(got));
    if (got < want) {
      EXPECT_EQ(korvo_render(song, buffer.data(), want), 0u) << "samples after the end";
      break;
    }
  }
  return out;
}

inline KobInstrument toneInstrument(uint8_t number) {
  return KobInstrument{number, {0x21, 0x22, 0x00, 0x18, 0xF3, 0xF2, 0x35, 0x46, 0x0A, 0x00, 0x01}};
}

// A short song with an intro: order 0 plays once, then orders 1 and 2 loop
// (the jump entry goes back to position 1). Speed 2, fast tick rate.
inline std::vector<uint8_t> introSong() {
  KobModule module;
  module.flags = 0x02;
  module.hasDescription = true;
  module.description = "intro\tand loop";
  module.instruments = {toneInstrument(1), toneInstrument(3)};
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
  return kobBuild(module);
}

}  // namespace apitest
