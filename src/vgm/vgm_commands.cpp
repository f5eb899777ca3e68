// The command table of the VGM stream and the one checking pass over a
// log's commands, which also gathers what korvo-info tells about them.
#include "vgm_internal.h"

#include <array>
#include <cstdio>

namespace {

// The longest result, "0x" with 16 digits and the terminating zero, takes 19 of the 24 bytes.
std::string hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
  return text;
}

std::string commandText(uint8_t command) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", command);
  return text;
}

// The register group of a chip address, as a VgmGroup bit.
uint32_t groupOf(uint8_t reg) {
  // Operator registers decode only offsets 0-5, 8-13 and 16-21 of a row.
  auto operatorSlot = [](uint8_t r) { return (r & 0x1F) < 0x16 && (r & 7) < 6; };
  // Single addresses and short ranges are tested first; whatever matches no rule falls through to
  // the unused group.
  if (reg == 0x01) return vgmGroupTest;
  if (reg >= 0x02 && reg <= 0x04) return vgmGroupTimers;
  if (reg == 0x08) return vgmGroupNoteSelect;
  if (reg == 0xBD) return vgmGroupRhythm;
  if (reg >= 0xA0 && reg <= 0xA8) return vgmGroupFrequency;
  if (reg >= 0xB0 && reg <= 0xB8) return vgmGroupKey;
  if (reg >= 0xC0 && reg <= 0xC8) return vgmGroupConnection;
  // Each 0x20 addresses step one bit up from vgmGroupOperator, so the enum's order matters: 0x95
  // gives (0x95 - 0x20) >> 5 = 3, and 1 << 3 shifted by 3 is 1 << 6, vgmGroupSustain.
  if (reg >= 0x20 && reg < 0xA0 && operatorSlot(reg))
    return vgmGroupOperator << ((reg - 0x20) >> 5);
  if (reg >= 0xE0 && operatorSlot(reg)) return vgmGroupWaveform;
  return vgmGroupUnused;
}

// The scan looks up every write's group and every command's length and
// wait: tables of all 256 bytes, made from the rules when the program
// starts.
const std::array<uint32_t, 256> groupTable = [] {
  std::array<uint32_t, 256> table{};
  for (int r = 0; r < 256; ++r) table[r] = groupOf(static_cast<uint8_t>(r));
  return table;
}();

// A command's length in bytes (0: not a command korvo knows; the data
// block's length is in its head).
size_t fixedLength(uint8_t c) {
  if (c >= 0x30 && c <= 0x3F) return 2;
  if (c >= 0x40 && c <= 0x4E) return 3;
  if (c == 0x4F || c == 0x50) return 2;
  if (c >= 0x51 && c <= 0x5F) return 3;
  if (c == vgmCmdWait) return 3;
  if (c == vgmCmdWait60th || c == vgmCmdWait50th || c == vgmCmdEnd) return 1;
  if (c == 0x68) return 12;
  if (c >= 0x70 && c <= 0x8F) return 1;
  if (c == 0x90 || c == 0x91 || c == 0x95) return 5;
  if (c == 0x92) return 6;
  if (c == 0x93) return 11;
  if (c == 0x94) return 2;
  if (c >= 0xA0 && c <= 0xBF) return 3;
  if (c >= 0xC0 && c <= 0xDF) return 4;
  if (c >= 0xE0) return 5;
  // The data block's byte ends up here too, so vgmCommandLength has to test for it before it uses
  // the table.
  return 0;
}
// The longest fixed length is 12, so a byte per entry is enough.
const std::array<uint8_t, 256> lengthTable = [] {
  std::array<uint8_t, 256> table{};
  for (int c = 0; c < 256; ++c)
    table[c] = static_cast<uint8_t>(fixedLength(static_cast<uint8_t>(c)));
  return table;
}();

// A command's wait in samples when it is fixed; -1: no wait; -2: the wait
// is in its operands (0x61).
int32_t fixedWait(uint8_t c) {
  if (c == vgmCmdWait) return -2;
  if (c == vgmCmdWait60th) return 735;
  if (c == vgmCmdWait50th) return 882;
  // 0x70 waits 1 sample and 0x7F waits 16.
  if (c >= 0x70 && c <= 0x7F) return (c & 0x0F) + 1;
  // These wait 0 to 15 samples; the 0 of 0x80 is still a wait and stays distinct from the -1 of a
  // command without one.
  if (c >= 0x80 && c <= 0x8F) return c & 0x0F;
  return -1;
}
const std::array<int32_t, 256> waitTable = [] {
  std::array<int32_t, 256> table{};
  for (int c = 0; c < 256; ++c) table[c] = fixedWait(static_cast<uint8_t>(c));
  return table;
}();

void countWrite(VgmStats* stats, uint8_t reg, uint8_t value) {
  ++stats->writes;
  stats->groups |= groupTable[reg];
  if (reg == 0xBD && (value & 0x20)) stats->rhythmUsed = true;
  if (reg == 0x01 && (value & 0x20)) stats->waveSelectUsed = true;
}

}  // namespace

const char* vgmGroupName(int bit) {
  static const char* const names[vgmGroupCount] = {"test/waveform enable",
                                                   "timers",
                                                   "note select",
                                                   "operator flags",
                                                   "levels",
                                                   "attack/decay",
                                                   "sustain/release",
                                                   "frequency",
                                                   "key/block",
                                                   "rhythm/depth",
                                                   "feedback/connection",
                                                   "waveforms",
                                                   "unused addresses"};
  return bit >= 0 && bit < vgmGroupCount ? names[bit] : "";
}

// Needs `at` below `end`. The result may reach past `end`; the caller has to compare it with the
// bytes left before it reads operands.
size_t vgmCommandLength(const std::vector<uint8_t>& bytes, size_t at, size_t end) {
  uint8_t c = bytes[at];
  if (c == vgmCmdDataBlock) {
    // With fewer than 7 bytes left the size field cannot be read in full. The 7 returned is then
    // more than what is left, so the scan refuses the block as running past the end.
    if (end - at < 7) return 7;
    // Bit 31 of the size is masked off: a field of 0x80000010 counts as 16 data bytes, 23 with the
    // head.
    return 7 + size_t{vgmGet32(bytes, at + 3) & 0x7FFFFFFFu};
  }
  return lengthTable[c];
}

// For 0x61 this reads two operand bytes, low byte first, so the command's length must have been
// checked before. Operands 0x44 0xAC give 0x44 + 0xAC00 = 44100 samples.
int32_t vgmWaitSamples(const std::vector<uint8_t>& bytes, size_t at) {
  int32_t wait = waitTable[bytes[at]];
  if (wait == -2) return int32_t{bytes[at + 1]} | int32_t{bytes[at + 2]} << 8;
  return wait;
}

// Steps from dataStart by each command's length, gathering the statistics and setting commandsEnd.
// It returns false with `error` set for a command or block that does not fit, a block without its
// mark or a loop point that no step lands on; an unknown command only ends the pass with a
// warning.
bool vgmScanCommands(VgmLog* log, std::string* error) {
  const std::vector<uint8_t>& b = log->bytes;
  VgmStats& stats = log->stats;
  size_t at = log->dataStart;
  size_t end = log->dataEnd;
  // An offset of 0 stands for no loop, so there is nothing to find.
  bool loopFound = log->loopStart == 0;
  int64_t loopWaits = 0;
  log->commandsEnd = end;
  while (at < end) {
    if (at == log->loopStart) loopFound = true;
    uint8_t c = b[at];
    size_t length = vgmCommandLength(b, at, end);
    // A length of 0 would leave `at` in place for good, so the pass has to stop here. A loop point
    // further on is then never reached and the log is refused below.
    if (length == 0) {
      stats.unknownCommand = true;
      log->commandsEnd = at;
      log->warnings.push_back("unknown command " + commandText(c) + " at " + hex(at) +
                              " ends playback there");
      break;
    }
    // `at` is below `end`, so the subtraction cannot wrap. From here on the command's operands can
    // be read.
    if (length > end - at) {
      *error = "the command " + commandText(c) + " at " + hex(at) +
               " runs past the end of the data at " + hex(end);
      return false;
    }
    if (c == vgmCmdEnd) {
      stats.endMark = true;
      log->commandsEnd = at;
      break;
    }
    int32_t wait = vgmWaitSamples(b, at);
    if (wait >= 0) {
      stats.waitSamples += wait;
      // Counts waits from the loop point on, the command at that point included.
      if (log->loopStart != 0 && loopFound) loopWaits += wait;
    }
    if (c == vgmCmdWrite) {
      countWrite(&stats, b[at + 1], b[at + 2]);
    } else if (c == vgmCmdSecondWrite) {
      ++stats.secondChipWrites;
    } else if (c == vgmCmdDataBlock) {
      // The length check has already made sure of the 7 head bytes, so this read stays inside the
      // data.
      if (b[at + 1] != vgmCmdEnd) {
        *error = "the data block at " + hex(at) + " lacks its 0x66 mark";
        return false;
      }
      ++stats.dataBlocks;
    } else if (c >= 0x80 || wait < 0) {
      // Commands 0x80 to 0x8F carry a wait and are counted here as well; below 0x80 only commands
      // without a wait are.
      ++stats.otherCommands[c];
    }
    at += length;
  }
  // The offset was compared only with command starts, so one that points into a command's operands
  // or a block's data fails here too.
  if (!loopFound) {
    *error = "the loop offset (at 0x1C) points to " + hex(log->loopStart) +
             ", which is not the start of a command before the end of the data";
    return false;
  }
  // A loop without a wait would give no samples however often it ran.
  if (log->loopStart != 0 && loopWaits == 0) {
    log->warnings.push_back("the loop part holds no wait; played without a loop");
    // From here on the log counts as one without a loop point.
    log->loopStart = 0;
  }
  return true;
}
