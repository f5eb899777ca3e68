// Test-only: closely spaced checkpoints for a library song that has not
// rendered yet, so that seeks and the thinning of the checkpoint list happen
// within short renders: the engine's test hook, reached through the
// library's song record.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine_testing.h"
#include "korvo_song.h"

// Checkpoints every `interval` samples, at most `limit` (even) of them;
// false (nothing changed) for a song that has rendered.
inline bool spaceCheckpoints(korvo_song* song, int64_t interval, size_t limit) {
  return songTestSpaceCheckpoints(song->song, interval, limit);
}
