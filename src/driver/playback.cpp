// The korvo program's one playback: its song opened on the song engine and
// moved onto the instance table's chip, the start and the stop, and the
// render clock that fills the wave stream's buffers on the audio thread,
// inside the block bracket.
#include <algorithm>
#include <bit>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <thread>

#include "driver.h"
#include "engine.h"
#include "fmchip.h"

static_assert(std::endian::native == std::endian::little,
              "blocks are copied out as little-endian samples");

Song* playbackOpenSong(const uint8_t* data, size_t size, int repeat, SongRefusal* refusal) {
  Song* song = songOpen(data, size, refusal);
  if (!song) return nullptr;
  // Played for ever, a song without a loop plays on past its end; the
  // audio thread allocates nothing.
  songSetRepeat(song, repeat < 0 ? -1 : repeat);
  songSetPlayOn(song, repeat < 0);
  songKeepCheckpoints(song, false);
  return song;
}

static bool makeChip(Playback& playback, int clock) {
  if (playback.chipMade && playback.chipClock == clock) return true;
  if (playback.chipMade) fmDestroyChips();
  playback.chipMade = false;
  int32_t made = fmCreateChips(1, clock, outputSampleRate);
  if (made != 0) return false;
  playback.chipIndex = made;
  playback.chipMade = true;
  playback.chipClock = clock;
  fmResetChip(playback.chipIndex);
  return true;
}

bool playbackOpen(Playback& playback, const uint8_t* data, size_t size, SongRefusal* refusal) {
  songClose(playback.song);
  playback.song = playbackOpenSong(data, size, -1, refusal);
  return playback.song != nullptr;
}

bool playbackCreateChip(Playback& playback) { return playbackUseSong(playback, playback.song); }

bool playbackUseSong(Playback& playback, Song* song) {
  if (playback.song != song) songClose(playback.song);
  playback.song = song;
  if (!makeChip(playback, songChipClock(song))) return false;
  songUseChip(song, fmTableChip(playback.chipIndex));
  songSetChannelMask(song, playback.channelMask.load());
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

static void waitForBlock(Playback& p) {
  while (p.blocksUnderWay.load(std::memory_order_seq_cst) != 0)
    std::this_thread::sleep_for(std::chrono::microseconds(200));
}

void playerStart(Playback& playback) {
  if (playback.playing.load()) playerStop(playback);
  playback.blocksMade.store(0);
  playback.endBlock.store(-1);
  playback.releasedAt.store(songPosition(playback.song));
  playback.playing.store(true, std::memory_order_seq_cst);
}

void playerStop(Playback& playback) {
  playback.playing.store(false, std::memory_order_seq_cst);
  waitForBlock(playback);
  fmResetChip(playback.chipIndex);
  waveSilence(playback.stream);
}

/*
** A hold is the bracket's other flag, kept the same way: the hold raises
** `holding` and then waits for the block under way; a block counts itself
** in before it reads the flag, so either it sees the hold (and writes
** silence) or the hold waits for it. The release lowers the flag last.
*/
void playbackHold(Playback& playback) {
  playback.holding.store(true, std::memory_order_seq_cst);
  waitForBlock(playback);
}

void playbackRelease(Playback& playback) {
  playback.blocksMade.store(0, std::memory_order_relaxed);
  playback.endBlock.store(-1, std::memory_order_relaxed);
  playback.releasedAt.store(playback.song ? songPosition(playback.song) : 0,
                            std::memory_order_relaxed);
  playback.holding.store(false, std::memory_order_seq_cst);
}

void playbackSeek(Playback& playback, int64_t position) {
  songSeek(playback.song, std::max<int64_t>(position, 0));
}

int64_t playbackHeardPosition(const Playback& playback) {
  uint64_t made = playback.blocksMade.load(std::memory_order_acquire);
  if (made <= static_cast<uint64_t>(waveBufferCount))
    return playback.releasedAt.load(std::memory_order_relaxed);
  uint64_t leaving = made - 1 - waveBufferCount;
  return playback.blockPositions[leaving % 8].load(std::memory_order_relaxed);
}

bool playbackEndHeard(const Playback& playback) {
  int64_t end = playback.endBlock.load(std::memory_order_acquire);
  // The block after the end's leaves the ring once waveBufferCount more
  // have been asked for; one more covers the device's own buffer.
  return end >= 0 && playback.blocksMade.load(std::memory_order_acquire) >=
                         static_cast<uint64_t>(end) + waveBufferCount + 2;
}

static void feedBeforeTick(void* feed, const SongPlace& place, int64_t at) {
  statusFeedBeforeTick(*static_cast<StatusFeed*>(feed), place, static_cast<int>(at));
}

// One block of the song into the block buffer, mono or stereo, with the
// feed told of each tick before it runs and of the block at its end (a
// stereo block's mix level is its louder side's). Samples the song's end
// leaves over are silence. The number of samples (or frames) it made.
static size_t renderSong(Playback& p) {
  const SongMeter meter{p.feed.peaks, feedBeforeTick, &p.feed};
  const SongMeter* metered = p.fed ? &meter : nullptr;
  if (p.fed) statusFeedBlockBegin(p.feed, songPlace(p.song));
  size_t made = 0;
  if (p.stereo) {
    made = songRenderStereo(p.song, p.blockBuffer, blockSamples, metered);
    std::fill(p.blockBuffer + 2 * made, p.blockBuffer + 2 * static_cast<size_t>(blockSamples), int16_t{0});
  } else {
    made = songRender(p.song, p.blockBuffer, blockSamples, metered);
    std::fill(p.blockBuffer + made, p.blockBuffer + blockSamples, int16_t{0});
  }
  if (!p.fed) return made;
  const int16_t* mix = p.blockBuffer;
  if (p.stereo) {
    for (size_t i = 0; i < static_cast<size_t>(blockSamples); ++i) {
      int left = std::abs(int{p.blockBuffer[2 * i]}), right = std::abs(int{p.blockBuffer[2 * i + 1]});
      p.meterBuffer[i] = static_cast<int16_t>(std::min(std::max(left, right), 32767));
    }
    mix = p.meterBuffer;
  }
  statusFeedBlockEnd(p.feed, songPlace(p.song), mix, blockSamples);
  return made;
}

// The listener's volume, on the samples as they leave (100: untouched).
static void applyVolume(int16_t* samples, int count, int volume) {
  if (volume == volumeUnity) return;
  for (int i = 0; i < count; ++i) {
    int scaled = samples[i] * volume / volumeUnity;
    samples[i] = static_cast<int16_t>(std::clamp(scaled, -32768, 32767));
  }
}

/*
** While nothing plays the destination is left as it is, and neither the chip
** nor the song is touched. The whole block, the copy included, lies inside
** the block bracket, so playerStop cannot reset the chip (or silence the
** output buffers) while any of it runs. Held, paused or past the song's end
** the block is silence and the song stands still.
*/
void renderBlock(void* playback, uint8_t* destination, int32_t byteCount) {
  Playback& p = *static_cast<Playback*>(playback);
  if (!blockBegin(p)) return;
  int32_t blockBytes = blockSamples * 2 * (p.stereo ? 2 : 1);
  int32_t bytes = std::clamp(byteCount, 0, blockBytes);
  // Held, the block leaves everything the main thread may be changing
  // alone, the counts of blocks too.
  if (p.holding.load(std::memory_order_seq_cst)) {
    std::memset(destination, 0, static_cast<size_t>(bytes));
    blockEnd(p);
    return;
  }
  bool silent = p.paused.load(std::memory_order_relaxed) ||
                p.endBlock.load(std::memory_order_relaxed) >= 0;
  uint64_t block = p.blocksMade.load(std::memory_order_relaxed);
  if (silent) {
    std::memset(destination, 0, static_cast<size_t>(bytes));
  } else {
    unsigned mask = p.channelMask.load(std::memory_order_relaxed);
    if (mask != songChannelMask(p.song)) songSetChannelMask(p.song, mask);
    size_t made = renderSong(p);
    if (made < static_cast<size_t>(blockSamples))
      p.endBlock.store(static_cast<int64_t>(block), std::memory_order_release);
    applyVolume(p.blockBuffer, blockSamples * (p.stereo ? 2 : 1),
                p.volume.load(std::memory_order_relaxed));
    std::memcpy(destination, p.blockBuffer, static_cast<size_t>(bytes));
  }
  // A silent block leaves the song where the block before left it.
  int64_t position = !silent    ? songPosition(p.song)
                     : block == 0 ? p.releasedAt.load(std::memory_order_relaxed)
                                  : p.blockPositions[(block + 7) % 8].load(std::memory_order_relaxed);
  p.blockPositions[block % 8].store(position, std::memory_order_relaxed);
  p.blocksMade.store(block + 1, std::memory_order_release);
  blockEnd(p);
}
