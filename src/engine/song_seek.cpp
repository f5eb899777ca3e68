// A long seek over several cores: the channels' feedback chains, nearly
// all of a skip's cost, shared out among threads that each move a copy of
// the song, the histories gathered at the end.
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "fmchip.h"
#include "song_record.h"

// WebAssembly builds have no threads: their seeks run on the calling thread.
#if defined(__wasm__)
#define KORVO_SEEK_SPLIT 0
#else
#define KORVO_SEEK_SPLIT 1
#include <system_error>
#include <thread>
#if defined(__linux__)
#include <sched.h>
#endif
#endif

/*
** Why a skip can be split by channels: nothing a skip leaves depends on
** what the operators output but each channel's feedback history
** (fmChipAdvanceShare), and the source, the clocks, the phases and the
** envelopes move the same whatever the chip outputs. So every share's
** thread plays a copy of the song (its own moving record and chip, the
** source's fixed part shared, which nobody writes while the song is
** sought) hearing only its channels' chains, and the song itself plays on
** the calling thread, keeping its checkpoints as ever. At the end, and for
** every checkpoint the skip kept, the shares' histories are copied in from
** where their copies stood at the same position, so the song and its
** checkpoints are exactly what one thread makes. The copies are made at
** the seek and freed with it: a seek is no render call, and a song kept
** for playing stays small.
*/

#if KORVO_SEEK_SPLIT

namespace {

// Below this a split costs more than it saves: starting a thread and
// copying the song take tens of microseconds, a skip about 20 ns a sample
// on one core.
constexpr int64_t splitFrom = int64_t{1} << 16;
constexpr int mostShares = kobChannelCount;  // one channel each

// The cores this process may run on; KORVO_SEEK_THREADS=N asks for N.
int processThreads() {
  static const int threads = [] {
    if (const char* asked = std::getenv("KORVO_SEEK_THREADS")) {
      char* end = nullptr;
      long n = std::strtol(asked, &end, 10);
      if (end != asked && *end == '\0' && n >= 1) return static_cast<int>(std::min<long>(n, 64));
    }
#if defined(__linux__)
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) return CPU_COUNT(&set);
#endif
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  }();
  return threads;
}

// One share's copy of the song, and its histories at each spacing's
// boundary past the start, which the song's checkpoints may need.
struct Share {
  unsigned channels = 0;
  Song song;
  alignas(16) unsigned char moving[movingRoom];
  std::vector<FmHistories> trail;
  std::thread thread;
  bool started = false;
};

// The positions a trail holds: every multiple of `spacing` in (start, end).
struct Trail {
  int64_t first, spacing, count;
};

Trail trailOf(int64_t start, int64_t end, int64_t spacing) {
  const int64_t first = (start / spacing + 1) * spacing;
  return Trail{first, spacing, end > first ? (end - 1 - first) / spacing + 1 : 0};
}

void copySong(const Song& song, Share& share, int64_t spacing) {
  Song& copy = share.song;
  copy.ops = song.ops;
  copy.source = song.source;
  std::copy_n(static_cast<const unsigned char*>(song.moving), song.ops->movingBytes, share.moving);
  copy.moving = share.moving;
  copy.format = song.format;
  copy.chipClock = song.chipClock;
  fmChipCopy(copy.chip, song.chip);
  copy.position = song.position;
  copy.repeat = song.repeat;
  copy.playOn = song.playOn;
  copy.checkpoints.interval = spacing;
  copy.checkpoints.keep = false;
  copy.chainShare = share.channels;
  copy.shareCopy = true;
}

// A share's thread: the copy moved to the end, its histories noted at
// each boundary on the way.
void playShare(Share* share, Trail trail, int64_t end) {
  Song& copy = share->song;
  while (copy.position < end) {
    const int64_t at = copy.position;
    if (at % trail.spacing == 0 && at >= trail.first)
      fmChipHistories(copy.chip, &share->trail[static_cast<size_t>((at - trail.first) / trail.spacing)]);
    songSkipHere(copy, std::min(trail.spacing - at % trail.spacing, end - at));
  }
}

// Makes the copy and starts its thread; false when memory or the thread
// cannot be had (its channels then stay with the calling thread).
bool startShare(const Song& song, Share& share, Trail trail, int64_t end) {
  share.song.chip = fmChipCreate(song.chipClock, songSampleRate);
  if (share.song.chip == nullptr) return false;
  try {
    share.trail.resize(static_cast<size_t>(trail.count));
    copySong(song, share, trail.spacing);
    share.thread = std::thread(playShare, &share, trail, end);
  } catch (const std::system_error&) {
    return false;
  } catch (const std::bad_alloc&) {
    return false;
  }
  share.started = true;
  return true;
}

// The share's histories into the song's chip and into each checkpoint in
// (start, end), all of which lie on the trail's boundaries.
void gather(Song& song, const Share& share, Trail trail, int64_t start, int64_t end) {
  FmHistories last;
  fmChipHistories(share.song.chip, &last);
  fmChipSetHistories(song.chip, &last, share.channels);
  const CheckpointList& list = song.checkpoints;
  for (size_t k = 0; k < list.entries.size(); ++k) {
    const int64_t at = static_cast<int64_t>(k) * list.interval;
    if (at <= start || at >= end) continue;
    const auto index = static_cast<size_t>((at - trail.first) / trail.spacing);
    fmChipSetHistories(list.entries[k].chip, &share.trail[index], share.channels);
  }
}

}  // namespace

/*
** How the channels are shared out: channel c to share c % shares. A chain
** costs a thread about as much alone as beside two others (each sample of
** it waits on its two table reads), and the song's own thread has all the
** envelopes to step and the checkpoints to keep besides, so from four
** threads on it hears no chain and the helpers share the nine; with two or
** three it takes a share of its own (share 0).
*/
bool songSkipSplit(Song& song, int64_t count) {
  const int asked = song.seekThreads > 0 ? song.seekThreads : processThreads();
  if (asked < 2 || count <= 0 || (song.seekThreads == 0 && count < splitFrom)) return false;
  const bool ownShare = asked < 4;
  const int helperCount = std::min(asked - 1, mostShares);
  const int shares = ownShare ? asked : helperCount;
  std::unique_ptr<Share[]> helpers(new (std::nothrow) Share[static_cast<size_t>(helperCount)]);
  if (helpers == nullptr) return false;
  const int64_t start = song.position, end = start + count;
  const Trail trail = trailOf(start, end, song.checkpoints.interval);
  unsigned own = fmAllChannels;
  for (int h = 0; h < helperCount; ++h) {
    Share& share = helpers[static_cast<size_t>(h)];
    for (int c = ownShare ? h + 1 : h; c < kobChannelCount; c += shares) share.channels |= 1u << c;
    if (startShare(song, share, trail, end)) own &= ~share.channels;
  }
  song.chainShare = own;
  songSkipHere(song, count);
  song.chainShare = fmAllChannels;
  for (int h = 0; h < helperCount; ++h) {
    Share& share = helpers[static_cast<size_t>(h)];
    if (share.started) {
      share.thread.join();
      gather(song, share, trail, start, end);
    }
    fmChipDestroy(share.song.chip);
  }
  return true;
}

#else

// Without threads every skip runs on the calling thread.
bool songSkipSplit(Song&, int64_t) { return false; }

#endif
