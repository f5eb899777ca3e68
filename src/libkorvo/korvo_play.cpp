// Playing a song: its chip and start, rendering up to the end that the
// repeat count sets, and exact seeking from checkpoints of the whole song
// state taken as rendering passes them.
#include <cstdint>
#include <utility>

#include "driver.h"
#include "fmchip.h"
#include "korvo_song.h"

using namespace korvo_internal;

static_assert(KORVO_SAMPLE_RATE == outputSampleRate);

namespace {

/*
** A checkpoint every 2^17 samples (about three seconds), at most 512 of
** them (about 3.5 MB) before the interval doubles: a seek then renders at
** most one interval from a checkpoint.
*/
constexpr int64_t firstInterval = int64_t{1} << 17;
constexpr size_t checkpointLimit = 512;
constexpr int scratchSamples = 4096;

// The song's chip and player record into a checkpoint (or back).
void copyPlayer(PlayerSong& to, const PlayerSong& from) {
  FmChip* chip = to.chip;
  PlayerWriteObserver observer = to.observer;
  void* context = to.observerContext;
  to = from;
  to.chip = chip;
  to.observer = observer;
  to.observerContext = context;
}

bool takeCheckpoint(korvo_song& song) {
  CheckpointList& list = song.checkpoints;
  if (list.entries.size() == list.limit) {
    // Every other entry goes; entry k then lies at k times the new interval.
    size_t kept = 0;
    for (size_t k = 0; k < list.entries.size(); ++k) {
      if (k % 2 == 0) std::swap(list.entries[kept++], list.entries[k]);
    }
    for (size_t k = kept; k < list.entries.size(); ++k) fmChipDestroy(list.entries[k].chip);
    list.entries.resize(kept);
    list.interval *= 2;
  }
  try {
    list.entries.reserve(list.entries.size() + 1);
  } catch (...) {
    return false;
  }
  Checkpoint point;
  point.chip = fmChipCreate(chipClockHz, outputSampleRate);
  if (point.chip == nullptr) return false;
  fmChipCopy(point.chip, song.player.chip);
  copyPlayer(point.player, song.player);
  list.entries.push_back(point);
  return true;
}

// Keeps a checkpoint when the song stands on the next one's position. A
// checkpoint that cannot be kept for lack of memory is skipped: seeks then
// render further, with the same result.
void checkpointHere(korvo_song& song) {
  CheckpointList& list = song.checkpoints;
  int64_t at = song.player.position;
  if (at % list.interval == 0 && at / list.interval == static_cast<int64_t>(list.entries.size()))
    takeCheckpoint(song);
}

/*
** Renders `count` samples from the song's position into `out`, or into a
** scratch buffer when `out` is null (a seek), keeping every checkpoint it
** passes. Each call of the render clock stops at the next checkpoint.
*/
void advance(korvo_song& song, int16_t* out, int64_t count) {
  int16_t scratch[scratchSamples];
  while (count > 0) {
    checkpointHere(song);
    int64_t interval = song.checkpoints.interval;
    int64_t run = interval - song.player.position % interval;
    if (run > count) run = count;
    if (!out && run > scratchSamples) run = scratchSamples;
    songRender(song.player, out ? out : scratch, static_cast<int>(run));
    if (out) out += run;
    count -= run;
  }
}

void restore(korvo_song& song, const Checkpoint& point) {
  fmChipCopy(song.player.chip, point.chip);
  copyPlayer(song.player, point.player);
}

}  // namespace

int64_t korvo_internal::endFor(const korvo_song& song, int repeat) {
  if (song.kind == SongKind::vgm) return logEnd(song, repeat);
  const SongLength& length = song.songLength;
  int64_t lead = length.samplesPerTick;
  // A song that never comes back to a line is cut at the search limit.
  if (!length.found)
    return lead + length.samples < searchLimitSamples ? lead + length.samples : searchLimitSamples;
  if (repeat < 0) return -1;
  return lead + length.samples + int64_t{repeat} * (length.samples - length.loopStartSamples);
}

int korvo_internal::startPlayback(korvo_song& song) {
  song.player = PlayerSong{};
  song.player.chip = fmChipCreate(chipClockHz, outputSampleRate);
  if (song.player.chip == nullptr) return KORVO_ERROR_MEMORY;
  song.player.observer = keepStartWrite;
  song.player.observerContext = &song;
  songStart(song.player, song.bytes, song.length);
  song.player.observer = nullptr;
  song.player.observerContext = nullptr;
  song.songLength = playerSongLength(song.bytes, song.length, searchLimitSamples);
  song.title = moduleTitle(song);
  song.repeat = 0;
  song.end = endFor(song, 0);
  song.checkpoints.interval = firstInterval;
  song.checkpoints.limit = checkpointLimit;
  if (!takeCheckpoint(song)) return KORVO_ERROR_MEMORY;
  return KORVO_OK;
}

bool korvo_internal::setCheckpointSpacing(korvo_song& song, int64_t interval, size_t limit) {
  // The thinning keeps the entries on the doubled spacing only for an even
  // limit; the entry at 0 alone lies on any spacing.
  if (song.player.position != 0 || song.checkpoints.entries.size() != 1 || interval <= 0 ||
      limit < 2 || limit % 2 != 0)
    return false;
  song.checkpoints.interval = interval;
  song.checkpoints.limit = limit;
  return true;
}

void korvo_internal::stopPlayback(korvo_song& song) {
  for (Checkpoint& point : song.checkpoints.entries) fmChipDestroy(point.chip);
  song.checkpoints.entries.clear();
  fmChipDestroy(song.player.chip);
  song.player.chip = nullptr;
}

size_t korvo_render(korvo_song* song, int16_t* buffer, size_t count) {
  if (song == nullptr || buffer == nullptr) return 0;
  int64_t position = korvo_position(song);
  int64_t wanted =
      count > static_cast<size_t>(INT64_MAX / 2) ? INT64_MAX / 2 : static_cast<int64_t>(count);
  if (song->end >= 0 && !song->playOn) {
    int64_t left = song->end > position ? song->end - position : 0;
    if (wanted > left) wanted = left;
  }
  if (song->kind == SongKind::vgm) return logRender(*song, buffer, wanted);
  advance(*song, buffer, wanted);
  return static_cast<size_t>(wanted);
}

int korvo_set_repeat(korvo_song* song, int repeat) {
  if (song == nullptr || repeat < -1) return KORVO_ERROR_ARGUMENT;
  song->repeat = repeat;
  song->end = endFor(*song, repeat);
  return KORVO_OK;
}

int korvo_get_repeat(const korvo_song* song) { return song ? song->repeat : 0; }

int korvo_set_play_on(korvo_song* song, int play_on) {
  if (song == nullptr) return KORVO_ERROR_ARGUMENT;
  song->playOn = play_on != 0;
  return KORVO_OK;
}

int64_t korvo_duration(const korvo_song* song) { return song ? song->end : -1; }

int64_t korvo_loop_start(const korvo_song* song) {
  if (song && song->kind == SongKind::vgm) return logLoopStart(*song);
  if (song == nullptr || !song->songLength.found) return -1;
  return song->songLength.samplesPerTick + song->songLength.loopStartSamples;
}

int64_t korvo_position(const korvo_song* song) {
  if (song && song->kind == SongKind::vgm) return logPosition(*song);
  return song ? song->player.position : -1;
}

/*
** From the checkpoint at or before the target, or from where the song is
** when that is nearer: every sample between is rendered (and dropped), so
** the state at the target is the one continuous playback reaches there.
*/
int korvo_seek(korvo_song* song, int64_t position) {
  if (song == nullptr || position < 0) return KORVO_ERROR_ARGUMENT;
  if (song->end >= 0 && !song->playOn && position > song->end) position = song->end;
  if (song->kind == SongKind::vgm) {
    logSeek(*song, position);
    return KORVO_OK;
  }
  CheckpointList& list = song->checkpoints;
  int64_t index = position / list.interval;
  if (index >= static_cast<int64_t>(list.entries.size()))
    index = static_cast<int64_t>(list.entries.size()) - 1;
  int64_t from = index * list.interval;
  int64_t now = song->player.position;
  if (!(now <= position && now >= from)) restore(*song, list.entries[static_cast<size_t>(index)]);
  // The writes on the way are not the hook's: it sees those of rendering.
  PlayerWriteObserver observer = song->player.observer;
  song->player.observer = nullptr;
  advance(*song, nullptr, position - song->player.position);
  song->player.observer = observer;
  return KORVO_OK;
}
