// Test-only: closely spaced checkpoints for a song that has not rendered
// yet, so that seeks and the thinning of the checkpoint list happen within
// short renders. The one way in for the fuzz harness of the song engine.
#pragma once

#include <cstddef>
#include <cstdint>

#include "korvo_song.h"

// Checkpoints every `interval` samples, at most `limit` (even) of them;
// false (nothing changed) for a song that has rendered, or a log.
inline bool spaceCheckpoints(korvo_song* song, int64_t interval, size_t limit) {
  return korvo_internal::setCheckpointSpacing(*song, interval, limit);
}
