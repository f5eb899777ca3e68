// The korvo program's one playback: its song opened on the song engine and
// moved onto the instance table's chip, the start and the stop, and the
// render clock that fills the wave stream's buffers on the audio thread,
// inside the block bracket.
#include <bit>
#include <chrono>
#include <cstring>
#include <thread>

#include "driver.h"
#include "engine.h"
#include "fmchip.h"

static_assert(std::endian::native == std::endian::little,
              "blocks are copied out as little-endian samples");

bool playbackOpen(Playback& playback, const uint8_t* data, size_t size, SongRefusal* refusal) {
  playback.song = songOpen(data, size, refusal);
  if (!playback.song) return false;
  // The program plays until a key: the song loops for ever, a song without
  // a loop plays on past its end, and the audio thread allocates nothing.
  songSetRepeat(playback.song, -1);
  songSetPlayOn(playback.song, true);
  songKeepCheckpoints(playback.song, false);
  return true;
}

bool playbackCreateChip(Playback& playback) {
  int32_t made = fmCreateChips(1, songChipClock(playback.song), outputSampleRate);
  if (made != 0) return false;
  playback.chipIndex = made;
  playback.chipMade = true;
  fmResetChip(playback.chipIndex);
  return true;
}

void playbackClose(Playback& playback) {
  if (playback.playing.load()) playerStop(playback);
  songClose(playback.song);
  playback.song = nullptr;
  if (playback.chipMade) fmDestroyChips();
  playback.chipMade = false;
}

/*
** How the threads stay apart. At the start of each block the render clock
** counts itself into `blocksUnderWay` and then reads `playing`; it renders
** only when `playing` was set, and counts itself out when the block is done
** (at once when it was not). playerStop lowers `playing` and then waits
** until the count is 0. Both sides store first and load second, sequentially
** consistent, so either the block sees `playing` lowered and renders
** nothing, or playerStop sees the block counted and waits for it: no sample
** of a block overlaps the chip reset or the silencing. The wave stream makes
** one refill at a time, so at most one block is under way; a count costs no
** more than a flag and does not depend on that. playerStart puts the song on
** the chip while `playing` is low, which the audio thread then does not look
** past, and raises it last, so a block that sees it raised sees the song.
*/
static bool blockBegin(Playback& p) {
  p.blocksUnderWay.fetch_add(1, std::memory_order_seq_cst);
  if (p.playing.load(std::memory_order_seq_cst)) return true;
  p.blocksUnderWay.fetch_sub(1, std::memory_order_release);
  return false;
}

static void blockEnd(Playback& p) { p.blocksUnderWay.fetch_sub(1, std::memory_order_release); }

void playerStart(Playback& playback) {
  if (playback.playing.load()) playerStop(playback);
  songUseChip(playback.song, fmTableChip(playback.chipIndex));
  playback.playing.store(true, std::memory_order_seq_cst);
}

void playerStop(Playback& playback) {
  playback.playing.store(false, std::memory_order_seq_cst);
  while (playback.blocksUnderWay.load(std::memory_order_seq_cst) != 0)
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  fmResetChip(playback.chipIndex);
  waveSilence(playback.stream);
}

static void feedBeforeTick(void* feed, const SongPlace& place, int64_t at) {
  statusFeedBeforeTick(*static_cast<StatusFeed*>(feed), place, static_cast<int>(at));
}

// A block through the chip's metered render, the feed told of each tick
// before it runs and of the block at its end.
static void renderMeteredBlock(Playback& p) {
  statusFeedBlockBegin(p.feed, songPlace(p.song));
  const SongMeter meter{p.feed.peaks, feedBeforeTick, &p.feed};
  songRender(p.song, p.blockBuffer, blockSamples, &meter);
  statusFeedBlockEnd(p.feed, songPlace(p.song), p.blockBuffer, blockSamples);
}

/*
** While nothing plays the destination is left as it is, and neither the chip
** nor the song is touched. The whole block, the copy included, lies inside
** the block bracket, so playerStop cannot reset the chip (or silence the
** output buffers) while any of it runs.
*/
void renderBlock(void* playback, uint8_t* destination, int32_t byteCount) {
  Playback& p = *static_cast<Playback*>(playback);
  if (!blockBegin(p)) return;
  if (p.fed)
    renderMeteredBlock(p);
  else
    songRender(p.song, p.blockBuffer, blockSamples);
  int32_t bytes = byteCount < 0 ? 0 : (byteCount > blockSamples * 2 ? blockSamples * 2 : byteCount);
  if (bytes > 0) std::memcpy(destination, p.blockBuffer, static_cast<size_t>(bytes));
  blockEnd(p);
}
