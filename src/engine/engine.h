// The song engine's door: one song (a KOB module or a VGM register log) on
// its chip, rendered in runs of samples, with exact seeks, the repeat count
// and the hooks a front end may set (a level meter, a register-write hook).
// Every front end plays through it: the C library (and through the library
// the tools and the GStreamer plugin) and the korvo program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "player.h"
#include "vgm.h"

struct FmChip;

// One song and everything it plays with; opaque outside src/engine.
struct Song;

// Every song renders at this rate; a module's chip runs at the module clock,
// a log's at the clock its header gives.
inline constexpr int songSampleRate = 44100;
inline constexpr int songModuleClockHz = 3600000;
// Files (plain, or once decompressed) larger than this are refused: 16 MiB.
inline constexpr size_t songMaxFileBytes = size_t{16} << 20;
// The length search of a module that never comes back to a line stops after
// one hour of output; such a song ends there.
inline constexpr int64_t songSearchLimitSamples = int64_t{3600} * songSampleRate;
// The stereo width that gives the pans as they are set.
inline constexpr int songWidthFull = 100;

enum class SongFormat : uint8_t { module, log };

// What a file's first bytes say it is (nothing is checked beyond them; a
// gzip stream counts as a compressed log when it inflates to a log's magic).
enum class SongProbe : uint8_t { unknown, module, log, compressedLog };
SongProbe songProbe(const uint8_t* data, size_t size);

// Why songOpen refused a file.
enum class SongFault : uint8_t {
  none,
  format,    // neither a module nor a log
  invalid,   // a module or a log whose own layout is broken
  tooLarge,  // more than songMaxFileBytes, plain or decompressed
  memory,    // memory ran out
};

/*
** Opening. The bytes are copied (the caller may free them at once) and
** checked: a file that starts like a log (its magic, or any gzip stream) by
** the VGM reader, any other by the module check. On success the song stands
** at position 0 with repeat count 0, its chip made and its start's writes
** done, and a checkpoint of that start kept. On failure it gives null and
** fills the refusal: why, which reader refused the file, and the reader's
** one line (what is wrong and where, without a file name). Safe to call on
** several threads at once: songs share nothing that changes.
*/
struct SongRefusal {
  SongFault fault = SongFault::none;
  SongFormat readAs = SongFormat::module;
  std::string reason;
};
Song* songOpen(const uint8_t* data, size_t size, SongRefusal* refusal);
// Frees the song, its checkpoints and its own chip (never a borrowed one).
void songClose(Song* song);

/*
** The chip. A song plays on a chip of its own unless songUseChip gives it
** one: the song's state is copied onto `chip` and the song plays on it from
** then on; the caller keeps it and frees it after songClose. This is how the
** korvo program plays on the instance table's chip.
*/
void songUseChip(Song* song, FmChip* chip);
FmChip* songChip(const Song* song);

/*
** Hooks into the render, set while nothing renders.
**
** A meter is given to a render call. Its peaks (kobChannelCount entries,
** when not null) are raised to the largest output each channel gives during
** the call; beforeTick, when set, is told of each of a module's ticks before
** the tick's writes, with the song's place and the tick's sample within the
** call. A meter changes no sample.
**
** The write hook sees every register write a module makes to its chip,
** with the position of the first sample rendered with it (every write of a
** tick has the tick's position), from songRender only: a seek's writes on
** its way to the target are not passed. Set at position 0 it is first
** passed the writes of the song's start. A log is a register log already:
** its writes are not passed.
*/
struct SongPlace {
  uint8_t order = 0;       // a module's position in the order list
  uint8_t pattern = 0;     // the order entry's pattern number
  uint8_t line = 0;        // 0..63
  uint8_t speed = 0;       // ticks per line
  bool readsLine = false;  // told before a tick: this tick reads a line
};
struct SongMeter {
  uint16_t* peaks = nullptr;
  void (*beforeTick)(void* context, const SongPlace& place, int64_t at) = nullptr;
  void* context = nullptr;
};
using SongWriteHook = void (*)(void* context, int64_t position, uint8_t reg, uint8_t value);
void songSetWriteHook(Song* song, SongWriteHook hook, void* context);
// Where a module stands now, the line its next reading tick reads (a log:
// all zero).
SongPlace songPlace(const Song* song);
// The line a module read last, which sounds from then until the next one
// is read: the place a display shows, seeks included (before the first
// tick, the line the song starts on; readsLine is false). A log: all zero.
SongPlace songHeardPlace(const Song* song);

/*
** Playing. songRender renders up to `count` samples from the song's
** position into `out` (the mix of the channels heard: see the channel
** mask below) and returns how many: fewer only when the song's end
** (below) comes first, and 0 from then on. The samples do not depend on how
** the output is cut into calls. Rendering allocates nothing but a
** checkpoint of the whole song state every 2^17 samples (bounded: see
** songKeepCheckpoints), takes no lock and does no I/O.
**
** The repeat count sets the end: 0 plays the song once through (its intro
** and its looping part once), n plays the looping part n more times, -1
** forever. With play-on set the end stops nothing: a module's sequencer
** keeps ticking, a log's chip keeps sounding without writes.
*/
size_t songRender(Song* song, int16_t* out, size_t count, const SongMeter* meter = nullptr);
void songSetRepeat(Song* song, int repeat);  // -1 or more
int songRepeat(const Song* song);
void songSetPlayOn(Song* song, bool playOn);
bool songPlaysOn(const Song* song);

/*
** Channels on their own. The outputs hear the channels of the song's
** channel mask (bit c: channel c, 0..8; all nine from the open). A channel
** left out still runs completely (phases, envelopes, modulation), so that
** heard again it sounds exactly as if it had never been left out; with all
** nine heard the output is the chip's whole mix, bit for bit. The settings
** are the listener's, not the song's state: a seek keeps them, and they
** may change between any two render calls.
**
** The stereo output pans each channel, -songPanHard (hard left) through 0
** (centre) to songPanHard (hard right), and the stereo width, 0 to
** songWidthFull, scales every pan. The chip's pan of a channel (the
** balance law of fmchip.h: full level on the channel's own side, the far
** side falling linearly to silence at the hard position) is
**
**   round(pan * width * fmPanHard / (songPanHard * songWidthFull))
**
** rounded to the nearest (no value lies halfway: that would take an odd
** multiple of 5000, which 256 never divides). Width 0, or every pan at 0,
** gives the mono output on both sides, bit for bit. A song opens at full width with the
** default spread: melodic channels alternate between 40 left and 40 right
** (channel 0 left, channel 8 in the centre); in a log that plays the
** rhythm section, channels 6 to 8, the drums, stay near the centre: the
** bass drum in it, the hi-hat and snare 15 left, the tom-tom and cymbal
** 15 right.
**
** The setters take values in range (songSetPan a channel 0..8); others
** are clamped or ignored, the library checks them for its callers.
*/
inline constexpr int songPanHard = 100;
void songSetChannelMask(Song* song, unsigned mask);  // bits above 8 are dropped
unsigned songChannelMask(const Song* song);
void songSetPan(Song* song, int channel, int pan);
int songPan(const Song* song, int channel);
void songSetStereoWidth(Song* song, int width);
int songStereoWidth(const Song* song);
// The default pan of each channel, as the open sets them.
void songDefaultPans(const Song* song, int pans[kobChannelCount]);

/*
** The other outputs, rendered exactly as songRender renders (the same
** end, the same samples whatever the calls' cuts): stereo frames,
** frames[2n] left and frames[2n + 1] right, each side clipped to 16 bits;
** and stems, every channel's contribution apart, unclipped:
** stems[9n + c] is channel c's part of sample n, 0 for a channel left out
** of the mask. The stems of the heard channels add up to the mix before it
** is clipped.
*/
size_t songRenderStereo(Song* song, int16_t* frames, size_t count, const SongMeter* meter = nullptr);
size_t songRenderStems(Song* song, int32_t* stems, size_t count);

/*
** Seeking: the song goes to sample `position` (past the end: the end, unless
** it plays on), and what it renders from there is exactly what a render from
** the start gives there. It restores the checkpoint at or before the target
** (or goes on from where it stands, when that is nearer) and renders the
** rest silently; a long rest (2^16 samples or more) is shared out by
** channels among threads that the call starts and joins (song_seek.cpp),
** as many as the process may run on, at most ten (KORVO_SEEK_THREADS=N
** asks for N).
*/
void songSeek(Song* song, int64_t position);
// Whether rendering keeps checkpoints (it does from the open). Without them
// rendering allocates nothing at all, and a seek starts from the song's
// start (or from where it stands).
void songKeepCheckpoints(Song* song, bool keep);

/*
** Lengths and positions, in samples from the start of the output. The end
** is that of the repeat count in force (or of `repeat`), -1 when it is
** infinite. The loop start is where the looping part begins, -1 when the
** song has none (it then plays once whatever the count).
*/
int64_t songEnd(const Song* song);
int64_t songEndFor(const Song* song, int repeat);
int64_t songLoopStart(const Song* song);
int64_t songPosition(const Song* song);

/*
** What the song was made of, for the front ends' reports: the format, the
** chip's clock, the warnings the file carries (things that play differently
** from what it asks for, one line each, as the readers word them: a
** module's summary, a log's reader), and the readers' own records: a
** module's image, header facts, length search and summary, or a log as the
** VGM reader read it.
*/
SongFormat songFormat(const Song* song);
int songChipClock(const Song* song);
const std::vector<std::string>& songWarnings(const Song* song);
// A module's file bytes (null for a log).
const uint8_t* songImage(const Song* song, uint32_t* length);
// A module's header facts (null for a log).
const PlayerState* songHeader(const Song* song);
int32_t songSamplesPerTick(const Song* song);  // 0 for a log
// A module's length search and its summary (null for a log).
const SongLength* songModuleLength(const Song* song);
const KobSummary* songModuleSummary(const Song* song);
// A log as read (null for a module).
const VgmLog* songLog(const Song* song);
