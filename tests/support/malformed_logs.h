// The table of hand-made malformed VGM logs, shared by the tests of the
// reader and of every front end (the programs, the library, the GStreamer
// element): each case is a good log with one fault, and the words the one
// error line about it must hold.
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "vgm_writer.h"

namespace malformed {

// The largest log, plain or once decompressed, that korvo reads: 16 MiB.
inline constexpr size_t logMaxBytes = size_t{16} << 20;

struct LogCase {
  const char* name;
  // A function rather than the bytes themselves, so that listing the cases builds no log; the two
  // of over 16 MiB take their memory only when called.
  std::function<std::vector<uint8_t>()> bytes;
  const char* message;
};

// Shown by GoogleTest (and so in ctest's test names) in place of the bytes.
inline void PrintTo(const LogCase& c, std::ostream* out) { *out << '"' << c.name << '"'; }

// The good log the faults are made in: two writes, two waits, the end.
inline TestVgm smallLog() {
  TestVgm v;
  // The waits add up to 100 + 735 = 835 samples, the total that the case of the over-long loop
  // quotes.
  v.write(0x20, 0x01).write(0xB0, 0x31).wait(100).write(0xB0, 0x11).wait60th().end();
  return v;
}

inline std::vector<uint8_t> goodBytes() { return smallLog().bytes(); }

// Replaces one 32-bit header field and leaves the rest good. Offsets in a VGM header count from
// their own field, so the target is `at + value`: 0x1000 at 0x34 points to 0x1034, and 0x04 there
// points to 0x38.
inline std::vector<uint8_t> with32(uint32_t at, uint32_t value) {
  std::vector<uint8_t> b = goodBytes();
  TestVgm::put(b, at, value);
  return b;
}

// Commands start at 0x100; the write and the wait take three bytes each, so `tail` begins at
// 0x106, the place the expected messages name. No end command is added: the data stops where
// `tail` does.
inline std::vector<uint8_t> withCommands(std::initializer_list<int> tail) {
  TestVgm v;
  v.write(0x20, 1).wait(10).raw(tail);
  return v.bytes();
}

// The cases; those of more than 16 MiB are last (`large` false leaves them
// out, for front ends that run every case many times).
inline std::vector<LogCase> logCases(bool large = true) {
  std::vector<LogCase> cases = {
      {"empty", [] { return std::vector<uint8_t>{}; }, "no \"Vgm \" magic at offset 0"},
      {"wrong magic",
       [] {
         auto b = goodBytes();
         b[0] = 'v';
         return b;
       },
       "no \"Vgm \" magic"},
      {"header cut short",
       [] {
         auto b = goodBytes();
         b.resize(0x30);
         return b;
       },
       "the header is cut short: the file has 48 bytes"},
      {"end offset past the end", [] { return with32(0x04, 0x10000); },
       "end-of-file offset (at 0x04) points to 0x10004, past the end of the file at 0x"},
      {"end offset in the header", [] { return with32(0x04, 0x20); },
       "end-of-file offset (at 0x04) points to 0x24, inside the header"},
      {"not a version", [] { return with32(0x08, 0x1A0); }, "the version (at 0x08) 0x1A0"},
      {"version zero", [] { return with32(0x08, 0x99); }, "is not a VGM version"},
      {"data offset into the header", [] { return with32(0x34, 0x04); },
       "the data offset (at 0x34) points to 0x38, inside the header"},
      {"data offset past the end", [] { return with32(0x34, 0x1000); },
       "the data offset (at 0x34) points to 0x1034, past the end of the file"},
      {"GD3 offset past the end", [] { return with32(0x14, 0x1000); },
       "the GD3 offset (at 0x14) points to 0x1014, past the end"},
      {"GD3 offset in the header", [] { return with32(0x14, 0x10); },
       "points to 0x24, inside the header"},
      {"GD3 without its mark", [] { return with32(0x14, 0x100 - 0x14); },
       "the GD3 tag at 0x100 lacks its"},
      {"GD3 text past the end",
       [] {
         TestVgm v = smallLog();
         v.withTags = true;
         v.tags = {u"x"};
         auto b = v.bytes();
         // The tag follows the commands, and its text length stands after the 4-byte mark and the
         // 4-byte version, hence + 8.
         TestVgm::put(b, 0x100 + v.commands.size() + 8, 5000);
         return b;
       },
       "holds 5000 bytes of text, past the end of the file"},
      {"loop offset past the end", [] { return with32(0x1C, 0x2000); },
       "the loop offset (at 0x1C) points to 0x201C, outside the commands at 0x100.."},
      {"loop offset into the header", [] { return with32(0x1C, 0x10); },
       "points to 0x2C, outside the commands"},
      {"loop offset inside a command",
       [] {
         // 0x101 is the second byte of the first write, so the target lies within the commands but
         // at no command's start. The loop length of 5 fits in the 835 samples and is not at
         // fault.
         auto b = with32(0x1C, 0x100 + 1 - 0x1C);
         TestVgm::put(b, 0x20, 5);
         return b;
       },
       "the loop offset (at 0x1C) points to 0x101, which is not the start of a command"},
      {"loop longer than the log",
       [] {
         // Loops from the first command, a valid start, so that only the length of 900 against 835
         // is wrong.
         auto b = with32(0x1C, 0x100 - 0x1C);
         TestVgm::put(b, 0x20, 900);
         return b;
       },
       "the loop length (at 0x20) of 900 samples is longer than the whole log's 835"},
      {"wait running past the end",
       [] {
         return withCommands({0x61, 0x10});
       },
       "the command 0x61 at 0x106 runs past the end of the data at 0x108"},
      {"write running past the end", [] { return withCommands({0x5A}); },
       "the command 0x5A at 0x106 runs past"},
      {"data block past the end",
       [] {
         return withCommands({0x67, 0x66, 0, 0x40, 0, 0, 0, 1, 2});
       },
       "the command 0x67 at 0x106 runs past the end of the data"},
      {"data block head cut short",
       [] {
         return withCommands({0x67, 0x66, 0});
       },
       "the command 0x67 at 0x106 runs past"},
      {"data block without its mark",
       [] {
         // The second byte is 0x00 where the mark belongs; with a size of 0 and an end command
         // after it the block is otherwise whole.
         return withCommands({0x67, 0x00, 0, 0, 0, 0, 0, 0x66});
       },
       "the data block at 0x106 lacks its 0x66 mark"},
      {"no YM3812 part",
       [] {
         TestVgm v;
         v.raw({0x50, 1}).wait(10).end();
         v.clockField = 0;
         return v.bytes();
       },
       "the log has no YM3812 part"},
      {"gzip cut short",
       [] {
         auto z = gzipBytes(goodBytes());
         z.resize(z.size() / 2);
         return z;
       },
       "the gzip stream is cut short after"},
      {"gzip without its end",
       [] {
         auto z = gzipBytes(goodBytes());
         // A gzip stream ends in 8 bytes, the checksum and the length: the compressed data stays
         // whole and just this trailer is lost.
         z.resize(z.size() - 8);
         return z;
       },
       "the gzip stream is cut short"},
      {"gzip damaged",
       [] {
         auto z = gzipBytes(goodBytes());
         // Starts after the 10-byte gzip header, so the stream is still recognised as gzip and the
         // damage is met while decompressing.
         for (size_t i = 10; i < z.size(); ++i) z[i] ^= 0x5A;
         return z;
       },
       "the gzip stream is damaged near compressed byte"},
      {"gzip of more than 16 MiB",
       [] {
         // One byte over the limit. The zeros pack small, so the size shows only while
         // decompressing.
         std::vector<uint8_t> big(logMaxBytes + 1, 0);
         auto good = goodBytes();
         std::copy(good.begin(), good.end(), big.begin());
         return gzipBytes(big);
       },
       "decompresses to more than 16 MiB"},
      {"more than 16 MiB", [] { return std::vector<uint8_t>(logMaxBytes + 1, 'V'); },
       "larger than 16 MiB"},
  };
  if (!large)
    std::erase_if(cases, [](const LogCase& c) {
      // Goes by the expected message: the words "16 MiB" must stay in that of each large case and
      // out of the others, or `large` false keeps or drops the wrong ones.
      return std::string(c.message).find("16 MiB") != std::string::npos;
    });
  return cases;
}

}  // namespace malformed
