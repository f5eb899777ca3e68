// The driver's door: the korvo program's one playback (its song on the song
// engine, the wave stream it is heard through, the status display's feed
// and the block bracket), the render clock that is the stream's refill,
// loading a song file, and the korvo program itself.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform.h"
#include "status_feed.h"
#include "waveout.h"

// The song engine's (engine.h), as far as this door needs them.
struct Song;
struct SongRefusal;
enum class SongFormat : uint8_t;

// What every playback runs at: a module's chip clock in Hz (a log's is its
// own) and the output's samples a second.
inline constexpr int chipClockHz = 3600000;
inline constexpr int outputSampleRate = 44100;
inline constexpr int blockSamples = 2048;

// The listener's volume, in percent: 100 leaves every sample as it is.
inline constexpr int volumeUnity = 100;
inline constexpr int volumeMost = 200;

/*
** The program's one playback. Two threads share it: the main thread (open,
** start, stop, close) and the audio thread (renderBlock, the wave stream's
** refill), kept apart by the block bracket: outside a block the main thread
** owns the song, the chip and the feed; inside one, the audio thread does.
** `playing` is the one field both touch while a song plays (an atomic):
** playerStart raises it after everything else is in place, playerStop
** lowers it first and then waits for the block under way. The record is
** neither copied nor moved (the stream's completions and the refills find it
** by its address).
**
** While a song plays, the main thread may take the song back between two
** blocks without stopping (playbackHold: for a seek, or to put the next
** song in its place): the refills then write silence, so that the device
** never plays a buffer twice. The listener's controls (pause, channel mask,
** volume) are atomics the main thread sets at any time; the audio thread
** takes them at the start of each block, so a change is heard from a
** block's start on. What the audio thread tells back (the blocks made, the
** block the song ended in) are atomics too.
*/
struct Playback {
  Playback() = default;
  Playback(const Playback&) = delete;
  Playback& operator=(const Playback&) = delete;

  Song* song = nullptr;   // the song engine's instance: the program's one song
  int32_t chipIndex = 0;  // the table chip the song plays on, once made
  bool chipMade = false;
  int chipClock = 0;  // the clock the table chip was made at
  WaveStream stream;
  bool fed = false;  // the status display's feed gets every block
  StatusFeed feed;
  std::atomic<bool> playing{false};
  std::atomic<bool> holding{false};
  std::atomic<int> blocksUnderWay{0};

  // The listener's controls, taken at each block's start.
  std::atomic<bool> paused{false};
  std::atomic<unsigned> channelMask{0x1FF};
  std::atomic<int> volume{volumeUnity};
  bool stereo = false;  // frames of two samples; set while the stream is closed

  // Told by the audio thread since the last playerStart or release: the
  // blocks made (silent ones too), and the block (from 0) in which the song
  // made its last sample, -1 while it has not.
  std::atomic<uint64_t> blocksMade{0};
  std::atomic<int64_t> endBlock{-1};
  // The song's position after each of the last blocks (block n in slot
  // n % 8), and where it stood at the release.
  std::atomic<int64_t> blockPositions[8] = {};
  std::atomic<int64_t> releasedAt{0};
  int16_t blockBuffer[2 * blockSamples] = {};
  int16_t meterBuffer[blockSamples] = {};  // a stereo block's louder side, for the feed
};

/*
** Setting a playback up, on the main thread while nothing plays (or while
** it is held). playbackOpenSong opens a song from a file's bytes (copied)
** for the program, rendering without allocating (no checkpoints): with
** `repeat` -1 it loops for ever and plays on past the end of a song without
** a loop; with 0 or more it plays once through and its loop that many more
** times, and then ends. It gives null with `refusal` filled when the engine
** refuses the file. playbackUseSong makes `song` the playback's (closing the
** one before) and puts it on the table's chip, made at the song's clock
** unless it is made at that clock already (fmCreateChips, its index in
** chipIndex); false when the chip cannot be made. playbackOpen and
** playbackCreateChip are the two steps for one song played for ever.
** playbackClose stops the song if it plays, closes it and destroys the chip.
*/
Song* playbackOpenSong(const uint8_t* data, size_t size, int repeat, SongRefusal* refusal);
bool playbackUseSong(Playback& playback, Song* song);
bool playbackOpen(Playback& playback, const uint8_t* data, size_t size, SongRefusal* refusal);
bool playbackCreateChip(Playback& playback);
void playbackClose(Playback& playback);

// Takes the playing song back from the audio thread between two blocks, for
// the main thread to change (a seek, the next song), and gives it back; the
// refills that come meanwhile write silence. The release starts the count
// of blocks (and the song's end) afresh.
void playbackHold(Playback& playback);
void playbackRelease(Playback& playback);
// Whether the song has ended and its last block has left the ring of
// buffers queued ahead of the device.
bool playbackEndHeard(const Playback& playback);
// Where the song stands in the block the device plays now (the one that
// left the ring last), in samples from the song's start.
int64_t playbackHeardPosition(const Playback& playback);
// Moves the held song to `position` (exactly: see songSeek); the release
// starts the blocks from there.
void playbackSeek(Playback& playback, int64_t position);

// Starts playback: `playing` is raised last, so that a block that sees it
// sees the whole playback (the song on the table's chip). A playback under
// way is stopped first. The stop resets the chip the song's state is on: a
// song started again after a stop goes on from where it stood on a silent
// chip; to play it again from its start, it is opened again.
void playerStart(Playback& playback);
// Ends playback: `playing` is lowered, the block under way (if any) is
// waited for, then the chip is reset and the wave stream's queued buffers
// are silenced. No tick or sample runs after it.
void playerStop(Playback& playback);

/*
** The render clock, the wave stream's RenderCallback; its context is the
** playback. While playing it renders one 2048-sample block of the song (of
** frames, in stereo) and copies byteCount bytes of it (at most the block)
** to destination; with the feed on, the block also goes through the chip's
** metered render (the same samples) and is reported to the feed. Held,
** paused, or past the song's end, the block is silence. While not playing
** it returns at once and leaves the destination, the song and the chip
** alone.
*/
void renderBlock(void* playback, uint8_t* destination, int32_t byteCount);

/*
** The listener's keys, on the main thread while a song plays: Space pauses
** and resumes, Left and Right seek 10 s back and on from the position heard,
** Up and Down go to the start of the order position before or after the one
** heard (modules), 1 to 9 mute and unmute a channel and 0 gives all nine
** back, + and - set the volume in steps of 10 %, n and p move to the next
** and the previous file, q and Escape quit, ? asks for the key help line
** (listenerKeyHelp). Other keys do nothing. A seek holds the playback for
** the song's move; the answer says where the song stands then, for the
** display's time.
*/
enum class ListenerMove : uint8_t { stay, quit, interrupted, nextFile, previousFile };
struct ListenerAnswer {
  ListenerMove move = ListenerMove::stay;
  bool seeked = false;
  int64_t position = 0;  // after a seek, in samples from the song's start
  bool help = false;
};
ListenerAnswer listenerKey(Playback& playback, const ConsoleKey& key);
extern const char* const listenerKeyHelp;
// The start of the order position `step` (1 or -1) from the one heard at
// `heard`, found by playing a copy of the song from its start; false for a
// log, or when there is none within ten minutes past `heard`. Going back
// from the first order position gives 0.
bool listenerOrderStart(const Song* song, int64_t heard, int step, int64_t* target);

// A song file read whole: `length` bytes followed by two zero bytes.
struct ModuleImage {
  uint8_t* bytes = nullptr;
  uint32_t length = 0;
};
inline constexpr uint32_t moduleMaxBytes = 16u << 20;
// Reads `path` into a fresh image. On failure returns false and sets `error`
// to one line naming the path and the reason. moduleLoad words a file too
// large as a module's; songFileLoad as the format `kind` says.
bool moduleLoad(const char* path, ModuleImage* image, std::string* error);
bool songFileLoad(const char* path, SongFormat kind, ModuleImage* image, std::string* error);
void moduleFree(ModuleImage* image);

/*
** The korvo program's command line. korvoReadCommandLine reads the options
** and the files: `play` with `options` filled; `help` or `version` when one
** of those was asked for; `noFile` or `badOption` with `problem` set to
** the one line that says what is wrong.
*/
struct KorvoOptions {
  std::vector<std::string> files;
  bool hold = false;     // a refusal waits for a key, as on a console
  int loops = 0;         // passes of each song; 0: not given
  bool forever = false;  // each song loops until a key moves on
  bool shuffle = false;  // the files in a random order
  bool keys = false;     // the listener's keys for a single file too
  unsigned channelMask = 0x1FF;  // the channels heard (--mute, --solo)
  bool channelsGiven = false;
  int stereoWidth = -1;  // --stereo's width, 0..100; -1: mono
  // Several files or a listener's option: the listener's keys and texts.
  bool listening() const {
    return files.size() > 1 || loops > 0 || forever || shuffle || keys || channelsGiven ||
           stereoWidth >= 0;
  }
};
enum class KorvoCommand : uint8_t { play, help, version, noFile, badOption };
KorvoCommand korvoReadCommandLine(int argc, char** argv, KorvoOptions* options,
                                  std::string* problem);
extern const char* const korvoHelpText;

// The korvo program: plays the modules and register logs named on its
// command line. Returns the exit status; after an interrupt (SIGINT,
// SIGTERM, SIGHUP) consoleExit ends the process by that signal instead.
int korvoMain(int argc, char** argv);
