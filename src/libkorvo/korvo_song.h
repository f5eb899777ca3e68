// The library's song record behind the opaque korvo_song, shared by the
// files of src/libkorvo. Nothing here is exported: the library's door is
// include/korvo.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "korvo.h"
#include "player.h"

namespace korvo_internal {

inline constexpr size_t startWriteRoom = 8;

// The kinds of file a song can be made from; each case of the switches over
// `kind` plays one.
enum class SongKind : uint8_t { kob, vgm };

// A VGM log's playback (korvo_vgm.cpp).
struct LogSong;

/*
** A snapshot of everything that moves while a song plays: the player's song
** record (state, render clock, position) and a copy of its chip. Restoring
** one and rendering on gives exactly the samples that followed it.
*/
struct Checkpoint {
  PlayerSong player;
  FmChip* chip = nullptr;
};

/*
** Checkpoints of a song lie at every `interval` samples from the start:
** entry k at position k * interval, kept as rendering reaches them, so that
** a seek restores the one at or before its target and renders from there.
** When `limit` entries (an even number) are held, every other one is
** dropped and the interval doubles: memory stays bounded however long the
** song plays.
*/
struct CheckpointList {
  std::vector<Checkpoint> entries;
  int64_t interval = 0;
  size_t limit = 0;
};

}  // namespace korvo_internal

struct korvo_song {
  korvo_internal::SongKind kind = korvo_internal::SongKind::kob;
  // The file's bytes followed by two zero bytes, owned by the song.
  uint8_t* bytes = nullptr;
  uint32_t length = 0;
  PlayerSong player;  // its chip is the song's own
  SongLength songLength;
  int repeat = 0;
  int64_t end = 0;      // samples for the repeat count in force; -1: no end
  bool playOn = false;  // korvo_set_play_on: `end` does not stop the song
  std::string title;
  korvo_internal::CheckpointList checkpoints;
  korvo_internal::LogSong* log = nullptr;  // a VGM log's own part; null for a module
  // The write hook (korvo_hooks.cpp), reached through the player's write
  // observer, and the writes of the song's start (register, value) for a
  // hook set at 0: a start makes one, waveform select.
  korvo_write_hook writeHook = nullptr;
  void* writeHookContext = nullptr;
  uint8_t startWrites[korvo_internal::startWriteRoom][2] = {};
  size_t startWriteCount = 0;
};

namespace korvo_internal {

// The one-hour limit of the song-length search, as korvo-render uses it.
inline constexpr int64_t searchLimitSamples = KORVO_LENGTH_LIMIT_SAMPLES;

// The song's end for a repeat count (see korvo_set_repeat).
int64_t endFor(const korvo_song& song, int repeat);

// Sets up playback of a checked module image on a fresh song whose bytes
// are in place: the chip, the player's start, the length and checkpoint 0.
// Returns a korvo_status.
int startPlayback(korvo_song& song);
// Frees what startPlayback made.
void stopPlayback(korvo_song& song);

// The write observer that startPlayback sets around the song's start: it
// keeps each write in the song's startWrites (the context is the song); a
// write past their room ends the song's start writes there.
void keepStartWrite(void* song, uint8_t reg, uint8_t value);

// For the tests only: spaces the checkpoints of a song
// that has not rendered yet every `interval` samples, at most `limit` (even)
// of them, so that seeks and the thinning of the list are exercised on short
// renders. Returns false (and changes nothing) otherwise.
bool setCheckpointSpacing(korvo_song& song, int64_t interval, size_t limit);

// Text as the song's facts hand it out: UTF-8 (bytes that are not valid
// UTF-8 are taken as Latin-1), with every control character shown as '?'.
std::string safeText(const uint8_t* bytes, size_t length);

// A module's description as safe text ("" when it has none).
std::string moduleTitle(const korvo_song& song);

// VGM logs (korvo_vgm.cpp). openLog makes a song of a file's bytes that
// look like a log (it owns them from here on, like openImage); the other
// calls are the API's calls for a song of kind vgm.
bool looksLikeLog(const uint8_t* bytes, size_t length);
int openLog(uint8_t* bytes, uint32_t length, const std::string* name, korvo_song** song,
            char* error, size_t errorSize);
void closeLog(korvo_song& song);
int64_t logEnd(const korvo_song& song, int repeat);
int64_t logLoopStart(const korvo_song& song);
int64_t logPosition(const korvo_song& song);
size_t logRender(korvo_song& song, int16_t* buffer, int64_t count);
void logSeek(korvo_song& song, int64_t position);
void logInfo(const korvo_song& song, korvo_info* info);

// Copies `text` into a caller's buffer, cut to fit, NUL-terminated (nothing
// when the buffer is null or empty).
void copyError(char* buffer, size_t size, const std::string& text);

}  // namespace korvo_internal
