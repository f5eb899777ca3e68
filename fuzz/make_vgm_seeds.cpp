// Writes the VGM harness's seed logs into a folder: small logs built in code
// that between them reach every part of the reader (each version's header,
// the clock field, a loop, a GD3 tag, other chips' commands, a data block,
// an unknown command), each plain and gzip-compressed.
#include <cstdio>
#include <string>
#include <vector>

#include "save_file.h"
#include "vgm_writer.h"

namespace {

TestVgm tone() {
  TestVgm v;
  v.writes({{0x01, 0x20},
            {0x20, 0x21},
            {0x23, 0x21},
            {0x40, 0x10},
            {0x60, 0xF4},
            {0x63, 0xF4},
            {0x80, 0x46},
            {0x83, 0x46},
            {0xE3, 2},
            {0xC0, 0x06},
            {0xA0, 0x80},
            {0xB0, 0x31}});
  return v;
}

bool save(const std::string& dir, const std::string& name, const std::vector<uint8_t>& bytes) {
  return support::saveFile(dir + "/" + name, bytes);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_vgm_seeds DIR\n");
    return 2;
  }
  std::vector<std::pair<std::string, TestVgm>> seeds;
  TestVgm plain = tone();
  plain.wait(200).wait60th().wait50th().waitShort(5).end();
  seeds.emplace_back("tone", plain);
  TestVgm old = plain;
  old.version = 0x100;
  seeds.emplace_back("v100", old);
  TestVgm looped = tone();
  looped.wait(100).markLoop().write(0xB0, 0x11).wait(300).write(0xB0, 0x31).waitDac(9).end();
  looped.withTags = true;
  looped.tags = {u"Title",  u"\u30BF", u"Game", u"",   u"System", u"",
                 u"Author", u"",       u"2024", u"me", u"n"};
  seeds.emplace_back("loop-tags", looped);
  TestVgm mixed = tone();
  mixed.raw({0x50, 1}).raw({0x52, 1, 2}).raw({0xAA, 0xB0, 0x31}).dataBlock(0, 8).wait(50);
  mixed.raw({0x90, 0, 1, 2, 3}).raw({0xE0, 1, 2, 3, 4}).raw({0x20}).wait(10);
  mixed.clockField |= 0x40000000;
  seeds.emplace_back("mixed", mixed);
  TestVgm rhythm = tone();
  rhythm.writes({{0xBD, 0x3F}, {0xA6, 0x20}, {0xB6, 0x09}, {0xA7, 0x50}, {0xB7, 0x09}});
  rhythm.wait(500).write(0xBD, 0xC0).wait(500).end();
  seeds.emplace_back("rhythm", rhythm);
  for (const auto& [name, vgm] : seeds) {
    std::vector<uint8_t> bytes = vgm.bytes();
    if (!save(argv[1], name + ".vgm", bytes) || !save(argv[1], name + ".vgz", gzipBytes(bytes))) {
      std::fprintf(stderr, "make_vgm_seeds: cannot write into %s\n", argv[1]);
      return 1;
    }
  }
  return 0;
}
