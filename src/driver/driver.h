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
*/
struct Playback {
  Playback() = default;
  Playback(const Playback&) = delete;
  Playback& operator=(const Playback&) = delete;

  Song* song = nullptr;   // the song engine's instance: the program's one song
  int32_t chipIndex = 0;  // the table chip the song plays on, once made
  bool chipMade = false;
  WaveStream stream;
  bool fed = false;  // the status display's feed gets every block
  StatusFeed feed;
  std::atomic<bool> playing{false};
  std::atomic<int> blocksUnderWay{0};
  int16_t blockBuffer[blockSamples] = {};
};

/*
** Setting a playback up, on the main thread while nothing plays.
** playbackOpen opens the song from a file's bytes (copied) for the program:
** it loops for ever, plays on past the end of a song without a loop, and
** renders without allocating (no checkpoints). False with `refusal` filled
** when the engine refuses the file. playbackCreateChip makes the one chip
** of the instance table at the song's clock (fmCreateChips, its index in
** chipIndex) and resets it; false when it cannot be made. playbackClose
** stops the song if it plays, closes it and destroys the chip.
*/
bool playbackOpen(Playback& playback, const uint8_t* data, size_t size, SongRefusal* refusal);
bool playbackCreateChip(Playback& playback);
void playbackClose(Playback& playback);

// Starts playback: the song goes onto the table's chip and `playing` is
// raised last, so that a block that sees it sees the whole playback. A
// playback under way is stopped first. The stop resets the chip the song's
// state is on: a song started again after a stop goes on from where it stood
// on a silent chip; to play it again from its start, it is opened again.
void playerStart(Playback& playback);
// Ends playback: `playing` is lowered, the block under way (if any) is
// waited for, then the chip is reset and the wave stream's queued buffers
// are silenced. No tick or sample runs after it.
void playerStop(Playback& playback);

/*
** The render clock, the wave stream's RenderCallback; its context is the
** playback. While playing it renders one 2048-sample block of the song and
** copies byteCount bytes of it (at most 4096) to destination; with the feed
** on, the block also goes through the chip's metered render (the same
** samples) and is reported to the feed. While not playing it returns at
** once and leaves the destination, the song and the chip alone.
*/
void renderBlock(void* playback, uint8_t* destination, int32_t byteCount);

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
  bool hold = false;  // a refusal waits for a key, as on a console
};
enum class KorvoCommand : uint8_t { play, help, version, noFile, badOption };
KorvoCommand korvoReadCommandLine(int argc, char** argv, KorvoOptions* options,
                                  std::string* problem);
extern const char* const korvoHelpText;

// The korvo program: plays the modules and register logs named on its
// command line. Returns the exit status; after an interrupt (SIGINT,
// SIGTERM, SIGHUP) consoleExit ends the process by that signal instead.
int korvoMain(int argc, char** argv);
