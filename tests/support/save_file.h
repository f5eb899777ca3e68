// Test support: a whole file written in one call, for the programs that make
// fixtures and seeds on disk (they report a failure themselves, so this one
// only says whether every byte reached the file).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace support {

inline bool saveFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

}  // namespace support
