// Test hooks of the song engine, for test-only code (the tests, the fuzz
// harnesses): header-only, so that nothing of them ships, and usable beside
// the static library, whose songs are the engine's.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine.h"
#include "song_record.h"

/*
** Spaces the checkpoints of a song that has not rendered yet every
** `interval` samples, at most `limit` (even) of them, so that seeks and the
** thinning of the list are exercised on short renders. Returns false (and
** changes nothing) otherwise. The thinning keeps the entries on the doubled
** spacing only for an even limit; the entry at 0 alone lies on any spacing.
*/
inline bool songTestSpaceCheckpoints(Song* song, int64_t interval, size_t limit) {
  CheckpointList& list = song->checkpoints;
  if (song->position != 0 || list.entries.size() != 1 || interval <= 0 || limit < 2 ||
      limit % 2 != 0)
    return false;
  list.interval = interval;
  list.limit = limit;
  return true;
}

// The checkpoints a song holds now, and their spacing.
inline size_t songTestCheckpointCount(const Song* song) { return song->checkpoints.entries.size(); }
inline int64_t songTestCheckpointInterval(const Song* song) { return song->checkpoints.interval; }

/*
** Splits every seek of the song over `threads` threads, however short
** (1: none), as a long seek on a machine with that many cores would be
** split; so that the split's paths are exercised on any machine.
*/
inline void songTestSeekThreads(Song* song, int threads) { song->seekThreads = threads; }
