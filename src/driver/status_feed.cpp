// The status feed: the render clock's per-block report for the status display,
// written on the audio thread without locks or allocation, read on the main
// thread. See status_feed.h for the ring and its sequence locks.
#include "status_feed.h"

#include "engine.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>

void statusFeedReset(StatusFeed& feed, const SongLength& length) {
  feed.published.store(0, std::memory_order_relaxed);
  feed.publishedAt.store(0, std::memory_order_relaxed);
  for (StatusFeed::Slot& slot : feed.ring) slot.number.store(0, std::memory_order_relaxed);
  feed.loopKnown = length.found;
  feed.loopOrder = length.loopOrder;
  feed.loopLine = length.loopLine;
  feed.loopVisits = 0;
  feed.changeAt = 0;
}

// The first block starts where the start has put the song: the first line
// of the first order entry, not yet read.
void statusFeedBlockBegin(StatusFeed& feed, const SongPlace& place) {
  if (feed.published.load(std::memory_order_relaxed) == 0)
    feed.now = StatusPosition{place.order, place.pattern, place.line, place.speed, 1};
  feed.blockStart = feed.now;
  feed.changeAt = 0;
  std::fill(std::begin(feed.peaks), std::end(feed.peaks), uint16_t{0});
}

/*
** A tick reads a line when its countdown has run out; the line it reads is
** the one the place names before the tick (after a jump, the jump's target
** in the next order entry). The speed is taken at the block's end: it only
** changes on a line read, so it is the speed of the block's last line.
*/
void statusFeedBeforeTick(StatusFeed& feed, const SongPlace& place, int at) {
  if (!place.readsLine) return;
  if (feed.loopKnown && place.order == feed.loopOrder && place.line == feed.loopLine &&
      feed.loopVisits < UINT16_MAX)
    ++feed.loopVisits;
  feed.now.order = place.order;
  feed.now.pattern = place.pattern;
  feed.now.line = place.line;
  feed.now.pass = std::max<uint16_t>(1, feed.loopVisits);
  feed.changeAt = static_cast<uint32_t>(at) + 1;
}

void statusFeedBlockEnd(StatusFeed& feed, const SongPlace& place, const int16_t* samples,
                        int count) {
  int mix = 0;
  for (int i = 0; i < count; ++i) mix = std::max(mix, std::abs(int{samples[i]}));
  feed.now.speed = place.speed;
  // changeAt was stored one past the tick's sample so that 0 means no line.
  uint32_t changeAt = feed.changeAt == 0 ? static_cast<uint32_t>(count) : feed.changeAt - 1;
  StatusPosition start = feed.blockStart;

  uint64_t block = feed.published.load(std::memory_order_relaxed);
  StatusFeed::Slot& slot = feed.ring[block % StatusFeed::slots];
  slot.number.store(0, std::memory_order_relaxed);
  slot.start.store(statusPack(start), std::memory_order_release);
  slot.end.store(statusPack(feed.now), std::memory_order_release);
  slot.changeAt.store(changeAt, std::memory_order_release);
  for (int c = 0; c < kobChannelCount; ++c)
    slot.peaks[c].store(feed.peaks[c], std::memory_order_release);
  slot.peaks[kobChannelCount].store(static_cast<uint16_t>(std::min(mix, 32767)),
                                    std::memory_order_release);
  slot.number.store(block + 1, std::memory_order_release);
  // A clock read (no lock, no system call where the clock is in user space):
  // when the block is complete is when the device took the buffer before it.
  feed.publishedAt.store(std::chrono::duration_cast<std::chrono::nanoseconds>(
                             std::chrono::steady_clock::now().time_since_epoch())
                             .count(),
                         std::memory_order_relaxed);
  feed.published.store(block + 1, std::memory_order_release);
}

uint64_t statusFeedPublished(const StatusFeed& feed) {
  return feed.published.load(std::memory_order_acquire);
}

int64_t statusFeedPublishedAt(const StatusFeed& feed) {
  return feed.publishedAt.load(std::memory_order_relaxed);
}

bool statusFeedRead(const StatusFeed& feed, uint64_t block, StatusBlockReport* report) {
  const StatusFeed::Slot& slot = feed.ring[block % StatusFeed::slots];
  if (slot.number.load(std::memory_order_acquire) != block + 1) return false;
  report->start = statusUnpack(slot.start.load(std::memory_order_acquire));
  report->end = statusUnpack(slot.end.load(std::memory_order_acquire));
  report->changeAt = slot.changeAt.load(std::memory_order_acquire);
  for (int c = 0; c < statusMeters; ++c)
    report->peaks[c] = slot.peaks[c].load(std::memory_order_acquire);
  return slot.number.load(std::memory_order_relaxed) == block + 1;
}
