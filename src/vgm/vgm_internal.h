// What the reader's own files share behind the door: little-endian reads,
// the command table, the command pass and the GD3 tag reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "vgm.h"

// The command bytes the player acts on.
enum : uint8_t {
  vgmCmdWrite = 0x5A,        // first chip: register, value
  vgmCmdSecondWrite = 0xAA,  // second chip: register, value
  vgmCmdWait = 0x61,         // 16-bit sample count
  vgmCmdWait60th = 0x62,     // 735 samples
  vgmCmdWait50th = 0x63,     // 882 samples
  vgmCmdEnd = 0x66,
  vgmCmdDataBlock = 0x67,  // 0x66, type, 32-bit size, then the data
};

uint32_t vgmGet32(const std::vector<uint8_t>& bytes, size_t at);
std::string vgmVersionText(uint32_t version);

// The length of the command at `at` in bytes, its operands included; 0 for
// a command byte korvo does not know. A data block's length needs its size
// field: when fewer than 7 bytes remain before `end` the result is 7, which
// the caller finds runs past the end.
size_t vgmCommandLength(const std::vector<uint8_t>& bytes, size_t at, size_t end);
// The samples a wait command waits; -1 for a command that is not a wait.
int32_t vgmWaitSamples(const std::vector<uint8_t>& bytes, size_t at);

// Steps through the commands once: fills log->stats and commandsEnd, checks
// that no command runs past dataEnd and that the loop offset falls on a
// command of the pass.
bool vgmScanCommands(VgmLog* log, std::string* error);
// Reads the GD3 tag at `at` (its 12-byte head lies before `end`) into
// log->tags.
bool vgmReadTags(VgmLog* log, size_t at, size_t end, std::string* error);
