// What the render clock tells the status display about each block it renders:
// the song position at the block's start and after its last line read, the
// pass, and the peak of each channel and of the mix. The audio thread writes
// and the main thread reads, through atomics only.
#pragma once

#include <atomic>
#include <cstdint>

#include "player.h"

struct SongPlace;  // engine.h

// Where the song is. `pass` is 1 until the song has come back to its loop
// point, 2 from then on, and so on.
struct StatusPosition {
  uint8_t order = 0;    // position in the order list
  uint8_t pattern = 0;  // the order entry's pattern number
  uint8_t line = 0;     // 0..63
  uint8_t speed = 0;    // ticks per line
  uint16_t pass = 1;
  bool operator==(const StatusPosition&) const = default;
};

inline uint64_t statusPack(const StatusPosition& p) {
  return uint64_t{p.order} | uint64_t{p.pattern} << 8 | uint64_t{p.line} << 16 |
         uint64_t{p.speed} << 24 | uint64_t{p.pass} << 32;
}

inline StatusPosition statusUnpack(uint64_t word) {
  return {static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8),
          static_cast<uint8_t>(word >> 16), static_cast<uint8_t>(word >> 24),
          static_cast<uint16_t>(word >> 32)};
}

// Peaks 0..8 are the channels (in rhythm mode 6 is the bass drum, 7 the hi-hat
// and snare, 8 the tom and cymbal); peak 9 is the mixed output.
inline constexpr int statusMeters = kobChannelCount + 1;

// One block as the display reads it. `changeAt` is the block's sample at
// whose tick its last line was read, or the block's length when no line was
// read in it: the samples before it are at `start`, the rest at `end`.
struct StatusBlockReport {
  StatusPosition start;
  StatusPosition end;
  uint32_t changeAt = 0;
  uint16_t peaks[statusMeters] = {};
};

/*
** The feed is a ring of the last `slots` blocks. Each slot is a sequence
** lock of one writer: its number is 0 while the writer fills it and the
** block's number + 1 once it is complete, so a reader that finds the same
** number before and after reading the fields has read one whole block. Every
** field is an atomic, stored with release after the number is cleared and
** loaded with acquire before the number is read again, so a field that holds
** a later block's value makes the second reading of the number differ. The
** writer's own fields (the block under way, the loop point) belong to the
** audio thread while a module plays; the loop point is set before playback.
*/
struct StatusFeed {
  static constexpr int slots = 16;

  struct Slot {
    std::atomic<uint64_t> number{0};
    std::atomic<uint64_t> start{0};
    std::atomic<uint64_t> end{0};
    std::atomic<uint32_t> changeAt{0};
    std::atomic<uint16_t> peaks[statusMeters] = {};
  };
  std::atomic<uint64_t> published{0};  // blocks complete so far
  // When the last of them was complete: steady-clock nanoseconds since its
  // epoch, stored before `published` moves.
  std::atomic<int64_t> publishedAt{0};
  Slot ring[slots];

  // The loop point found by the song-length search, when there is one.
  bool loopKnown = false;
  uint8_t loopOrder = 0;
  uint8_t loopLine = 0;

  // The writer's block under way.
  StatusPosition now;
  StatusPosition blockStart;
  uint32_t changeAt = 0;
  uint16_t loopVisits = 0;
  uint16_t peaks[kobChannelCount] = {};
};

// Before playback, while nothing plays: an empty ring and the loop point.
void statusFeedReset(StatusFeed& feed, const SongLength& length);

// The render clock's calls, on the audio thread, with where the song stands:
// at a block's start; before each tick, with the tick's sample in the block;
// and at the block's end. The chip's metered render raises `feed.peaks` in
// between.
void statusFeedBlockBegin(StatusFeed& feed, const SongPlace& place);
void statusFeedBeforeTick(StatusFeed& feed, const SongPlace& place, int at);
void statusFeedBlockEnd(StatusFeed& feed, const SongPlace& place, const int16_t* samples,
                        int count);

// The main thread's side: how many blocks are complete, and a report of
// block `block` (counted from 0) while the ring still holds it.
uint64_t statusFeedPublished(const StatusFeed& feed);
// The steady-clock time (nanoseconds) at which the last of them was complete.
int64_t statusFeedPublishedAt(const StatusFeed& feed);
bool statusFeedRead(const StatusFeed& feed, uint64_t block, StatusBlockReport* report);
