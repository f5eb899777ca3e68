// The song record behind engine.h and the small interface its two sources
// (a module, a log) fill in. Shared by the engine's own files only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine.h"
#include "fmchip.h"

/*
** A source is what writes the chip's registers between runs of samples: a
** module's sequencer ticking every samplesPerTick samples, or a log's
** commands with their waits. The engine renders the chip itself, so that
** one render loop serves every source. Everything of a source that moves
** while the song plays lies in one plain record of `movingBytes` bytes at
** `moving`: a checkpoint is a copy of it and of the chip.
*/
struct SourceOps {
  // Runs whatever is due at the song's position (a tick, commands) and
  // returns how many samples may be rendered before anything else is due,
  // 1 to `limit`. `at` is the position's sample within the render call,
  // for the meter.
  int64_t (*runDue)(Song& song, int64_t limit, const SongMeter* meter, int64_t at);
  // The chip has rendered `samples` samples since runDue.
  void (*passed)(Song& song, int64_t samples);
  // Whether a moving record is the one playback with `repeat` loop passes
  // has at the same position (a state that depends on the count).
  bool (*fits)(const Song& song, const void* moving, int repeat);
  // Where the song ends for `repeat` (-1: no end), and where its looping
  // part begins (-1: none).
  int64_t (*endFor)(const Song& song, int repeat);
  int64_t (*loopStart)(const Song& song);
  SongPlace (*place)(const Song& song);
  SongPlace (*heard)(const Song& song);
  void (*destroy)(Song& song);
  size_t movingBytes;
};

// The room a checkpoint has for a source's moving record.
inline constexpr size_t movingRoom = 512;

/*
** A checkpoint: the song as it stood at position `index * interval` of its
** list, the chip included. Restoring one and rendering on gives exactly the
** samples that followed it.
*/
struct Checkpoint {
  FmChip* chip = nullptr;
  alignas(16) unsigned char moving[movingRoom];
};

/*
** Checkpoints lie every `interval` samples from the start: entry k at
** position k * interval, kept as rendering reaches them. When `limit`
** entries (an even number) are held, every other one is dropped and the
** interval doubles: memory stays bounded however long the song plays. The
** chips of dropped entries wait in `spare` for the next entries, so that a
** thinned list allocates nothing more. `settledFor` is the repeat count the
** entries were last checked against: those that do not fit a new count are
** dropped (the first, at the start, fits every count).
*/
struct CheckpointList {
  std::vector<Checkpoint> entries;
  std::vector<FmChip*> spare;
  int64_t interval = 0;
  size_t limit = 0;
  bool keep = true;
  int settledFor = 0;
};

inline constexpr size_t startWriteRoom = 8;

/*
** What the song's outputs hear (song_channels.cpp): the channel mask, each
** channel's pan and the stereo width, and the chip's stereo gains made
** from the three whenever one changes. They are the listener's settings,
** not the song's state: checkpoints do not hold them, so a seek keeps them.
*/
struct SongChannels {
  unsigned mask = fmAllChannels;
  int pans[kobChannelCount] = {};
  int width = songWidthFull;
  FmStereoGains gains{};
};

struct Song {
  const SourceOps* ops = nullptr;
  void* source = nullptr;  // the source's own record
  void* moving = nullptr;  // its moving part, inside it
  SongFormat format = SongFormat::module;

  FmChip* chip = nullptr;
  bool ownsChip = true;
  int chipClock = songModuleClockHz;

  int64_t position = 0;  // the next sample to render (in a tick: the one it comes before)
  int repeat = 0;
  bool playOn = false;
  CheckpointList checkpoints;

  // The write hook, quiet while a seek renders; the writes of the start are
  // kept for a hook set at position 0.
  SongWriteHook writeHook = nullptr;
  void* writeHookContext = nullptr;
  bool writesQuiet = false;
  uint8_t startWrites[startWriteRoom][2] = {};
  size_t startWriteCount = 0;
  bool starting = false;

  SongChannels channels;

  // A seek's split over threads (song_seek.cpp): the channels whose feedback
  // this song's advance hears (all but on a split), whether the song is a
  // share's copy (whose other channels are thrown away), and the thread
  // count asked for (0: the process's own, and no split of short seeks).
  unsigned chainShare = fmAllChannels;
  bool shareCopy = false;
  int seekThreads = 0;

  std::vector<std::string> warnings;
};

// A register write of a source that the write hook may see: to the chip's
// ports, and to the hook (or, during the start, into startWrites).
void songWrite(Song& song, uint8_t reg, uint8_t value);

// The sources (module_source.cpp, log_source.cpp): each makes its record
// from checked bytes, sets ops, source and moving, makes the start's writes
// on the song's chip and fills the warnings. False when memory runs out.
bool moduleSourceOpen(Song& song, std::vector<uint8_t>&& image);
bool logSourceOpen(Song& song, VgmLog&& log);

// The default spread at full width and every channel heard, for a song
// whose source has started (song_channels.cpp).
void channelsBegin(Song& song);

// The checkpoints (checkpoints.cpp): the first entry, the song's start,
// made at the open (false when memory runs out); the entry at the song's
// position kept when it is the next one due; an entry restored (the song's
// position becomes its own); entries from `kept` on dropped.
bool checkpointsBegin(Song& song);
void checkpointsFree(Song& song);
void checkpointHere(Song& song);
void checkpointRestore(Song& song, size_t index);
void checkpointsDropFrom(Song& song, size_t kept);

// A seek's way forward (song_play.cpp): `count` samples rendered to
// nothing, the checkpoints on the way kept, out of the write hook's sight.
void songSkip(Song& song, int64_t count);
// The same without the split over threads: the song's own chain share.
void songSkipHere(Song& song, int64_t count);
// Splits a long skip over threads (song_seek.cpp); false, having done
// nothing, when it is not worth it or no thread can start.
bool songSkipSplit(Song& song, int64_t count);
