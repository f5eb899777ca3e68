// The VGM reader's door: a YM3812 register log (plain or gzip-compressed),
// checked whole when it is read, and its playback through one chip, command
// by command, as many samples at a time as the caller asks for.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fmchip.h"

// Logs (plain, or once decompressed) larger than this are refused: 16 MiB.
inline constexpr size_t vgmMaxBytes = size_t{16} << 20;
// The clock a log without a YM3812 clock field is played at.
inline constexpr uint32_t vgmDefaultClock = 3579545;

// The GD3 tag's eleven strings, as UTF-8 exactly as the file has them (not
// made safe for a terminal: that is the caller's choice).
enum VgmTagField {
  vgmTitle,
  vgmTitleOriginal,
  vgmGame,
  vgmGameOriginal,
  vgmSystem,
  vgmSystemOriginal,
  vgmAuthor,
  vgmAuthorOriginal,
  vgmDate,
  vgmRipper,
  vgmNotes,
  vgmTagCount
};

// Register groups of the chip, as bits of VgmStats::groups.
enum VgmGroup : uint32_t {
  vgmGroupTest = 1u << 0,         // 0x01: test and waveform-select enable
  vgmGroupTimers = 1u << 1,       // 0x02-0x04: timers and interrupt control
  vgmGroupNoteSelect = 1u << 2,   // 0x08: CSM mode and note select
  vgmGroupOperator = 1u << 3,     // 0x20-0x35: tremolo, vibrato, sustain, KSR, multiple
  vgmGroupLevel = 1u << 4,        // 0x40-0x55: key scale level, total level
  vgmGroupAttack = 1u << 5,       // 0x60-0x75: attack and decay rates
  vgmGroupSustain = 1u << 6,      // 0x80-0x95: sustain level and release rate
  vgmGroupFrequency = 1u << 7,    // 0xA0-0xA8: F-number low bits
  vgmGroupKey = 1u << 8,          // 0xB0-0xB8: key on, block, F-number high bits
  vgmGroupRhythm = 1u << 9,       // 0xBD: depths and rhythm section
  vgmGroupConnection = 1u << 10,  // 0xC0-0xC8: feedback and connection
  vgmGroupWaveform = 1u << 11,    // 0xE0-0xF5: waveform select
  vgmGroupUnused = 1u << 12,      // any address the chip does not decode
};
inline constexpr int vgmGroupCount = 13;
// A short English name of each group bit, in bit order.
const char* vgmGroupName(int bit);

// What one pass over the commands found.
struct VgmStats {
  int64_t writes = 0;            // the first chip's register writes
  int64_t secondChipWrites = 0;  // 0xAA writes (skipped in playback)
  int64_t waitSamples = 0;       // the waits of one pass from the start
  uint32_t groups = 0;           // VgmGroup bits the writes touch
  bool rhythmUsed = false;       // 0xBD written with the rhythm bit set
  bool waveSelectUsed = false;   // register 0x01 written with waveform select enabled
  int64_t dataBlocks = 0;        // 0x67 blocks stepped over
  // How often each other chip's command byte occurs (0x5A, 0xAA, waits,
  // 0x66 and 0x67 are not counted here).
  std::array<int64_t, 256> otherCommands{};
  bool endMark = false;         // the data ends at a 0x66 command
  bool unknownCommand = false;  // it ends at a command korvo does not know
};

// A log in memory, checked: every offset below lies inside `bytes`, and the
// commands from dataStart to dataEnd were stepped through once without
// running past dataEnd.
struct VgmLog {
  std::vector<uint8_t> bytes;  // the whole (decompressed) file
  bool compressed = false;     // it came gzip-compressed
  uint32_t version = 0;        // BCD: 0x151 is 1.51
  uint32_t clock = 0;          // the chip clock playback uses, in Hz
  bool clockInHeader = false;  // the header has a non-zero YM3812 clock
  bool dualChip = false;       // the header's second-chip flag
  uint32_t totalSamples = 0;   // the header's length once through
  uint32_t loopSamples = 0;    // the header's loop length
  size_t dataStart = 0;        // first command
  size_t dataEnd = 0;          // one past the last command byte
  size_t loopStart = 0;        // the command the loop goes back to; 0 for none
  size_t commandsEnd = 0;      // where a pass stops: at the 0x66, an unknown command or dataEnd
  bool hasTags = false;
  std::array<std::string, vgmTagCount> tags{};
  VgmStats stats;
  // Things that play differently from what the file asks for, one line each.
  std::vector<std::string> warnings;
};

// Why vgmRead refused its bytes.
enum class VgmFault {
  none,
  notVgm,    // no "Vgm " magic (once decompressed)
  tooLarge,  // more than vgmMaxBytes, plain or decompressed
  broken,    // a log whose own layout (or gzip stream) is broken
};

// Reads a log from memory: gzip-compressed when it starts with the gzip
// magic, else plain. On failure returns false with `error` holding one line
// that names what is wrong and where (an offset), without the file's name,
// and `fault` (when not null) the kind of fault.
bool vgmRead(const uint8_t* data, size_t size, VgmLog* log, std::string* error,
             VgmFault* fault = nullptr);
// Reads the file at `path` the same way; `error` starts with the path's text.
bool vgmLoadFile(const std::string& path, VgmLog* log, std::string* error);
// The file starts like a VGM log: "Vgm ", or the gzip magic (which
// vgmRead decides by decompressing).
bool vgmLooksLike(const uint8_t* data, size_t size);
// The same for the file at `path`, by its first bytes; false when it cannot
// be read (vgmLoadFile then says why).
bool vgmFileLooksLike(const std::string& path);
// What the first bytes say, for a type finder: a log, a gzip stream whose
// first inflated bytes are a log's magic, or neither.
enum class VgmProbe : uint8_t { none, plain, compressed };
VgmProbe vgmProbe(const uint8_t* data, size_t size);

/*
** Playing a log: the commands in order, each write to the chip's ports, each
** wait a run of samples that the caller renders from the chip. A pass ends
** at commandsEnd; then the player goes back to the loop point while the
** repeat count allows (the passes begun after the first below it, or -1:
** forever), and after that no more writes come: the chip plays on for as
** long as the caller renders. The record is plain data: a copy of it and of
** the chip plays on exactly as the originals would.
*/
struct VgmPlayer {
  size_t next = 0;         // the next command
  uint32_t waitLeft = 0;   // samples of the current wait not yet rendered
  int64_t loopsTaken = 0;  // loop passes begun so far
  bool finished = false;   // no more writes will come
};

void vgmPlayerStart(VgmPlayer* player, const VgmLog& log);
// Runs the commands due at the player's place until a wait is pending or no
// more writes will come, writing to `chip`. Returns the samples that may be
// rendered before the next command, at most `limit` (all of it once the
// player has finished).
int64_t vgmPlayerRunCommands(VgmPlayer* player, const VgmLog& log, FmChip* chip, int repeat,
                             int64_t limit);
// The caller rendered `samples` of the pending wait.
void vgmPlayerWaited(VgmPlayer* player, int64_t samples);
// Whether the player stands where playback with `repeat` loop passes stands
// at the same place: a log without a loop plays alike for every count;
// otherwise a pass still running must not have been begun beyond the count,
// and a player that has finished must have finished at it.
bool vgmPlayerFits(const VgmPlayer& player, const VgmLog& log, int repeat);

// Whether the log loops: it has a loop point and its pass is not cut short
// by an unknown command.
bool vgmLoops(const VgmLog& log);
// The samples a render plays for `repeats` loop passes (-1: forever, and
// the result is -1): the header's total, plus its loop length per repeat
// when the log has a loop.
int64_t vgmDuration(const VgmLog& log, int repeats);
