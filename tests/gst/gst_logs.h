// Test-only: the VGM register log the plugin's tests play, built in code
// with the VGM reader tests' writer, and written as a plain .vgm and as a
// gzip-compressed .vgz file.
#pragma once

#include <string>
#include <vector>

#include "temp_files.h"
#include "vgm_writer.h"

namespace gsttest {

// One voice on channel 0: a held note, then a looping part of four notes,
// each keyed on for a 50th of a second and off for a 60th; GD3 texts.
inline TestVgm loopingLog() {
  TestVgm v;
  for (int slot : {0, 3}) {
    v.writes({{0x20 + slot, 0x21},
              {0x40 + slot, slot == 3 ? 0x00 : 0x18},
              {0x60 + slot, 0xF4},
              {0x80 + slot, 0x46}});
  }
  v.write(0xC0, 0x06).write(0xA0, 0x00).write(0xB0, 0x32).wait(2000).markLoop();
  for (int fnum : {0x158, 0x181, 0x1B0, 0x202}) {
    v.write(0xA0, fnum & 0xFF).write(0xB0, 0x30 | (fnum >> 8)).wait50th();
    v.write(0xB0, 0x10 | (fnum >> 8)).wait60th();
  }
  v.end();
  v.withTags = true;
  // Track, game, system (English and original), author (both), date,
  // ripper, notes.
  v.tags = {u"Log title", u"", u"Game", u"",       u"System", u"",
            u"Author",    u"", u"2026", u"ripper", u"notes"};
  return v;
}

struct LogFiles {
  support::TempFolder folder;
  std::string plain = folder.path("log.vgm");
  std::string gzip = folder.path("log.vgz");
  LogFiles() {
    std::vector<uint8_t> bytes = loopingLog().bytes();
    support::writeFile(plain, bytes);
    support::writeFile(gzip, gzipBytes(bytes));
  }
};

}  // namespace gsttest
