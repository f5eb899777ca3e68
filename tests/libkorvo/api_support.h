// Shared by the library's tests: songs opened through the public API and
// rendered whole. The modules and the example files they play are the
// shared fixtures of tests/support.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "example_files.h"
#include "fixture_modules.h"
#include "korvo.h"
#include "temp_files.h"

namespace apitest {

struct SongCloser {
  void operator()(korvo_song* song) const { korvo_close(song); }
};
using Song = std::unique_ptr<korvo_song, SongCloser>;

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

}  // namespace apitest
