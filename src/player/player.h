// The player's door: the KOB module layout as the player reads it, the
// sequencer that turns pattern events into register writes on any
// PlayerState, the song-length search and the module summary that reports
// what a file holds.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The fixed places of a KOB module's header, as every reader of the file
// needs them: the flags byte, the description that follows it when flags bit
// 7 is set, the 12-byte instrument records, and the order list's limit.
inline constexpr size_t kobFlagsOffset = 17;
inline constexpr size_t kobDescriptionOffset = 18;
inline constexpr size_t kobInstrumentRecordBytes = 12;
inline constexpr unsigned kobMaxOrders = 128;
inline constexpr int kobChannelCount = 9;

// The module file's one reader: every program that looks at a KOB file (the
// player, the module check, korvo-info's summary) finds its parts with these,
// so that they all see the same layout.
bool kobHasMagic(const uint8_t* image, size_t length);

// Output samples a tick from the flags byte: 2450 (18 ticks a second at the
// 44100 Hz output rate) when bit 5 or bit 6 is set, so that a speed of 32..63
// always plays slowly, else 882 (50 ticks a second).
inline constexpr int32_t kobSamplesPerTick(uint8_t flags) {
  return (flags & 0x60) != 0 ? 2450 : 882;
}

/*
** Where a module's header parts lie, found by one walk from the flags byte:
** the description, the 12-byte instrument records up to the list's zero, the
** order count and list, and the pattern offset table after it. The walk stops
** at the first fault; the parts before it are filled in, and the offsets of
** the parts after it lie at or past the end of the file, so that a reader
** that takes bytes past the end as 0 finds an empty instrument list and an
** order count of 0 there. Faults of the order list (`orderList`,
** `orderCount`) leave every offset in place: only the check refuses them.
*/
enum class KobLayoutFault : uint8_t {
  none,
  header,            // the file ends before the flags byte
  description,       // the description has no ending zero
  instrumentList,    // the file ends where a record or the list's zero was due
  instrumentRecord,  // the record at faultOffset is cut off by the end of the file
  orderList,         // the order count or the entries it counts lie past the end
  orderCount,        // the order count is 0 or above 128
};
struct KobLayout {
  KobLayoutFault fault = KobLayoutFault::none;
  size_t faultOffset = 0;  // of the part that is cut off (the order count's for the list)
  uint8_t flags = 0;       // 0 when the file ends before it
  bool hasDescription = false;
  size_t descriptionLength = 0;  // from kobDescriptionOffset, without the zero
  size_t instrumentsOffset = 0;  // the first record
  size_t instrumentCount = 0;    // complete records, kobInstrumentRecordBytes apart
  size_t orderCountOffset = 0;
  unsigned orderCount = 0;  // the byte there, 0 past the end
  size_t orderListOffset = 0;
  size_t patternTableOffset = 0;
};
KobLayout kobReadLayout(const uint8_t* image, size_t length);

// The offset of pattern `pattern`'s data, from the offset table at `table`;
// false when the table entry itself lies outside the file. The offset it
// gives may still lie past the end.
bool kobPatternOffset(const uint8_t* image, size_t length, size_t table, unsigned pattern,
                      size_t* offset);

/*
** Events. An event is a channel byte (bit 7: the line's last event), a note
** byte, an effect byte and, when the effect is not 0, a parameter byte. The
** event word holds the four bytes after the channel byte, the note byte
** lowest (bytes past the end of the file read as 0).
*/
struct KobEventFields {
  int note;        // 0 none, 1..12, 15 key off
  int octave;      // 0..7
  int instrument;  // 0 (no change) .. 31
  int effect;      // 0..15
  int param;       // 0..127; 0 without a parameter byte
};
inline constexpr KobEventFields kobDecodeEvent(uint32_t word) {
  int effect = static_cast<int>((word >> 8) & 0x0F);
  return KobEventFields{static_cast<int>(word & 0x0F), static_cast<int>((word >> 4) & 7),
                        static_cast<int>(((word >> 12) & 0x0F) | (((word >> 7) & 1) << 4)), effect,
                        effect != 0 ? static_cast<int>((word >> 16) & 0x7F) : 0};
}
// The event's size at `offset`: 3, or 4 with a parameter byte; 0 when it
// does not fit in the file.
size_t kobEventBytes(const uint8_t* image, size_t length, size_t offset);
uint32_t kobEventWord(const uint8_t* image, size_t length, size_t offset);

// Why the player steps over an event unheard, or `none` for one it applies:
// a channel above 8 has no registers, notes 13 and 14 have no F-number, and
// a tone slide cannot aim at a key off.
enum class KobEventFault : uint8_t { none, channel, note, slideToKeyOff };
inline constexpr KobEventFault kobEventFault(int channel, const KobEventFields& e) {
  if (channel < 0 || channel >= kobChannelCount) return KobEventFault::channel;
  if (e.note == 13 || e.note == 14) return KobEventFault::note;
  return e.effect == 3 && e.note == 15 ? KobEventFault::slideToKeyOff : KobEventFault::none;
}
// A playable event with effect 13 and a line 0..63 jumps: it ends its line
// and its pattern, and the events after it are not applied.
inline constexpr bool kobEventJumps(const KobEventFields& e) {
  return e.effect == 13 && e.param < 64;
}

// printf into a string, for the one-line reasons and warnings about a file.
#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
std::string
kobFormat(const char* pattern, ...);

struct FmChip;

// All of the player's state. The song engine
// keeps one per song and ticks it itself: it calls no tickRoutine, and the
// korvo program's `playing` is its playback's (driver.h).
struct PlayerState {
  void (*tickRoutine)();
  uint8_t playing;
  const uint8_t* image;
  uint32_t imageLength;  // file bytes; every read is bounded by it
  uint8_t pendingJump;   // bit 7: jump requested; bits 0..6: its line
  uint8_t speed;         // ticks per line
  int8_t tickCountdown;  // ticks before the next line (-1 for speed 0)
  uint8_t orderCount;
  const uint8_t* orderList;
  uint8_t orderIndex;
  const uint8_t* patternOffsets;
  const uint8_t* patternPos;       // next stored line byte; null: nothing to read
  uint8_t line;                    // 0..63
  const uint8_t* instruments[32];  // eleven data bytes of instrument n
  uint8_t carrierLevel[9];         // the carrier's 0x40-group value
  uint16_t pitchRegs[9];           // 0xB0 value << 8 | 0xA0 value
  uint8_t slideSpeed[9];
  int32_t slideTarget[9];  // linear pitch
  uint8_t slideActive[9];
  int8_t portaStep[9];
  int8_t volumeSlide[9];
};

/*
** The sequencer on a state of its own, for a song engine that keeps its
** clock and chip itself. Every register write goes to a sink. A sink without
** a write routine makes a silent run: events then only change the speed and
** request jumps, no channel state is kept and no continuous effect runs,
** since none of that can move the song position.
*/
struct RegisterSink {
  void (*write)(void* context, uint8_t reg, uint8_t value);
  void* context;
};
inline bool sinkIsSilent(const RegisterSink& sink) { return sink.write == nullptr; }

// Where the header's description lies in the file: its offset and length
// (no terminator), when the flags announce one.
struct HeaderText {
  bool present = false;
  size_t offset = 0;
  size_t length = 0;
};

// Starts the sequencer on `state` for an image of `length` file bytes that
// has the magic: every field but `playing` cleared, the header read (speed,
// instruments, order list, the first pattern's position) and the tick
// interval (882 or 2450) stored in *tickSamples. Writes nothing: the chip
// takes the instruments' waveforms only after playerWaveformsOn.
void sequencerStart(PlayerState& state, const uint8_t* image, uint32_t length, int32_t* tickSamples,
                    HeaderText* description);
// The start's one register write: instruments carry waveform bytes, which
// the chip takes only while waveform select is on, and it is off after
// every reset.
void sequencerWaveformsOn(const RegisterSink& sink);
// One tick: a line read when the countdown has run out, then the continuous
// effects.
void sequencerTick(PlayerState& state, const RegisterSink& sink);

// Text from a module file or the command line as it may be shown on a
// terminal: control characters and DEL become '?', so that no file can send
// escape sequences; tab and line feed stay when `keepLayout` is set.
std::string playerShownText(std::string_view text, bool keepLayout = false);

// Checks a module image before it is played: nothing for a playable module,
// else one line saying what is wrong and where.
std::optional<std::string> playerCheckModule(const uint8_t* image, uint32_t length);

// The song's length by the visited-lines rule: the sequencer is run silently
// (ticks only) until it reaches a line (order position, line 0..63) for the
// second time. `samples` counts from the tick that reads line 0 of order
// position 0 to that tick; the loop point is the repeated line, first reached
// `loopStartSamples` after the start. When no line repeats within
// `limitSamples`, found is false and samples is the limit; an image without
// the magic gives found false and samples 0. Touches no global state but
// `scratch`, the search's table of when each line was first reached: 64 KiB,
// which the caller provides (off the stack: the search runs where a song is
// opened, which may be a thread with a small stack). It needs no clearing
// and holds nothing of use afterwards.
struct SongLengthScratch {
  uint32_t firstTick[256][64];
};
struct SongLength {
  bool found = false;
  int64_t samples = 0;
  int64_t loopStartSamples = 0;
  uint8_t loopOrder = 0;
  uint8_t loopLine = 0;
  int32_t samplesPerTick = 882;
};
SongLength playerSongLength(const uint8_t* image, uint32_t length, int64_t limitSamples,
                            SongLengthScratch* scratch);

/*
** What a KOB module holds, as a report shows it: the header, the
** instruments, the order list, the patterns the order list names with their
** stored lines and events, and a warning for everything that playback skips
** or makes safe. It reads the image as the player does, but only inside its
** `length` bytes, whatever they hold: it runs on untrusted files.
*/
struct KobEventInfo {
  uint32_t offset = 0;  // of the channel byte
  uint8_t channel = 0, note = 0, octave = 0, instrument = 0, effect = 0, param = 0;
};

struct KobLineInfo {
  uint32_t offset = 0;  // of the line byte
  uint8_t line = 0;
  std::vector<KobEventInfo> events;
};

struct KobPatternInfo {
  unsigned number = 0;
  bool present = false;  // false: no data inside the file, plays as 64 empty lines
  uint32_t offset = 0;
  std::vector<KobLineInfo> lines;  // the stored lines that playback reads
  size_t eventCount = 0;
};

struct KobInstrumentInfo {
  uint32_t offset = 0;  // of the record's number byte
  unsigned number = 0;
  std::array<uint8_t, 11> data{};
};

struct KobSummary {
  // The first fault that stops the reading (no magic, a header, description,
  // instrument list or order list cut off by the end of the file); the
  // fields before it are filled in.
  std::optional<std::string> error;
  uint8_t flags = 0;
  unsigned speed = 0;
  int32_t samplesPerTick = 882;
  bool hasDescription = false;
  std::string description;
  std::vector<KobInstrumentInfo> instruments;  // the records that playback uses
  std::vector<uint8_t> orders;                 // the entries as stored
  std::vector<KobPatternInfo> patterns;        // named by the order list, by number
  std::vector<std::string> warnings;
};

KobSummary kobSummarize(const uint8_t* image, uint32_t length);
