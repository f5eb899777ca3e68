// Test support: a whole file written in one call, saying whether every byte
// reached the file. Header-only, for the fixture and seed programs that do
// not link the test support library; writeFile (temp_files.h) throws on it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace support {

inline bool saveFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  // An empty vector may hold no buffer at all; fwrite must not get a null one.
  bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

}  // namespace support
