// Test-only: a small VGM writer for register programs built in code. Each
// write and wait also goes into a list of steps, so that a test can drive
// the same program straight through the chip's ports and compare.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

struct VgmStep {
  bool isWait;
  int reg;  // a write's register, or a wait's sample count
  int value;
};

class TestVgm {
 public:
  uint32_t version = 0x151;
  uint32_t clockField = 3600000;  // written at 0x50 when the header reaches it
  uint32_t dataOffset = 0x100;    // where the commands start (0x40 before 1.50)
  int64_t totalSamples = -1;      // -1: the sum of the waits
  uint32_t loopSamples = 0;       // 0 with a loop mark: the waits after it
  bool withTags = false;
  std::vector<std::u16string> tags;

  std::vector<uint8_t> commands;
  std::vector<VgmStep> steps;
  int64_t loopCommand = -1;  // offset into commands of the loop point
  size_t loopStep = 0;       // the step the loop goes back to

  TestVgm& write(int reg, int value) {
    raw({0x5A, reg, value});
    steps.push_back({false, reg, value});
    return *this;
  }
  TestVgm& writes(std::initializer_list<std::pair<int, int>> list) {
    for (auto [reg, value] : list) write(reg, value);
    return *this;
  }
  // The 0x61 form; the short forms below.
  TestVgm& wait(int samples) {
    raw({0x61, samples & 0xFF, samples >> 8});
    return waited(samples);
  }
  TestVgm& wait60th() {
    raw({0x62});
    return waited(735);
  }
  TestVgm& wait50th() {
    raw({0x63});
    return waited(882);
  }
  TestVgm& waitShort(int samples) {
    raw({0x70 + samples - 1});
    return waited(samples);
  }
  TestVgm& waitDac(int samples) {
    raw({0x80 + samples});
    return waited(samples);
  }
  TestVgm& raw(std::initializer_list<int> bytes) {
    for (int b : bytes) commands.push_back(static_cast<uint8_t>(b));
    return *this;
  }
  TestVgm& dataBlock(uint8_t type, size_t size) {
    raw({0x67, 0x66, type});
    for (int i = 0; i < 4; ++i) commands.push_back(static_cast<uint8_t>(size >> (8 * i)));
    for (size_t i = 0; i < size; ++i) commands.push_back(static_cast<uint8_t>(i * 37));
    return *this;
  }
  TestVgm& markLoop() {
    loopCommand = static_cast<int64_t>(commands.size());
    loopStep = steps.size();
    return *this;
  }
  TestVgm& end() { return raw({0x66}); }

  int64_t waitSum(size_t fromStep = 0) const {
    int64_t sum = 0;
    for (size_t i = fromStep; i < steps.size(); ++i)
      if (steps[i].isWait) sum += steps[i].reg;
    return sum;
  }

  std::vector<uint8_t> bytes() const {
    size_t dataStart = version >= 0x150 ? dataOffset : 0x40;
    std::vector<uint8_t> out(dataStart, 0);
    out[0] = 'V', out[1] = 'g', out[2] = 'm', out[3] = ' ';
    put(out, 0x08, version);
    put(out, 0x18, static_cast<uint32_t>(totalSamples >= 0 ? totalSamples : waitSum()));
    if (loopCommand >= 0) {
      put(out, 0x1C, static_cast<uint32_t>(dataStart + loopCommand - 0x1C));
      put(out, 0x20, loopSamples ? loopSamples : static_cast<uint32_t>(waitSum(loopStep)));
    }
    if (version >= 0x150) put(out, 0x34, static_cast<uint32_t>(dataStart - 0x34));
    if (dataStart >= 0x54) put(out, 0x50, clockField);
    out.insert(out.end(), commands.begin(), commands.end());
    if (withTags) {
      put(out, 0x14, static_cast<uint32_t>(out.size() - 0x14));
      std::vector<uint8_t> text;
      for (const std::u16string& tag : tags) {
        for (char16_t unit : tag) {
          text.push_back(static_cast<uint8_t>(unit & 0xFF));
          text.push_back(static_cast<uint8_t>(unit >> 8));
        }
        text.push_back(0);
        text.push_back(0);
      }
      std::vector<uint8_t> head = {'G', 'd', '3', ' ', 0, 1, 0, 0, 0, 0, 0, 0};
      put(head, 8, static_cast<uint32_t>(text.size()));
      out.insert(out.end(), head.begin(), head.end());
      out.insert(out.end(), text.begin(), text.end());
    }
    put(out, 0x04, static_cast<uint32_t>(out.size() - 4));
    return out;
  }

  static void put(std::vector<uint8_t>& out, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(value >> (8 * i));
  }

 private:
  TestVgm& waited(int samples) {
    steps.push_back({true, samples, 0});
    return *this;
  }
};

// The bytes gzip-compressed, as a .vgz file holds them.
inline std::vector<uint8_t> gzipBytes(const std::vector<uint8_t>& plain) {
  z_stream stream{};
  deflateInit2(&stream, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::vector<uint8_t> out(deflateBound(&stream, static_cast<uLong>(plain.size())) + 64);
  stream.next_in = const_cast<Bytef*>(plain.data());
  stream.avail_in = static_cast<uInt>(plain.size());
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}
