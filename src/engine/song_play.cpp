// Playing a song: the one render loop (the source's events between runs of
// the chip), the end that the repeat count sets, and exact seeks from the
// checkpoints that rendering keeps.
#include <algorithm>

#include "fmchip.h"
#include "song_record.h"

namespace {

// The chip's render call takes an int count.
constexpr int64_t chipRunLimit = int64_t{1} << 20;

/*
** Where the samples of a run go: into the caller's buffer as the mix of
** the heard channels (with the meter's peaks raised when it has them),
** as stereo frames, or as the nine channels apart; or nowhere, for a seek
** on its way to the target. A new kind of output is a new case of
** renderChip; the loops that call it do not change.
*/
enum class OutputKind : uint8_t { mono, stereo, stems, none };
struct Output {
  OutputKind kind;
  int16_t* samples;  // mono: one a sample; stereo: two, left first
  int32_t* stems;    // nine a sample
  const SongMeter* meter;
};

// The channels left out of the mask are silent in the stems too.
void silenceUnheard(int32_t* stems, int count, unsigned mask) {
  for (int n = 0; n < count; ++n)
    for (int c = 0; c < kobChannelCount; ++c)
      if (((mask >> c) & 1) == 0) stems[ptrdiff_t{n} * kobChannelCount + c] = 0;
}

/*
** Every sample of every song is made here, `count` of them at `offset` of
** the output. A seek's samples are not made: the chip moves on without
** them, to exactly the state rendering them would leave.
*/
void renderChip(Song& song, const Output& out, int64_t offset, int64_t count) {
  if (out.kind == OutputKind::none) {
    fmChipAdvanceShare(song.chip, count, song.chainShare, song.shareCopy);
    return;
  }
  const SongChannels& channels = song.channels;
  uint16_t* peaks = out.meter ? out.meter->peaks : nullptr;
  while (count > 0) {
    int run = static_cast<int>(std::min(count, chipRunLimit));
    switch (out.kind) {
      case OutputKind::mono:
        if (peaks)
          fmChipRenderMetered(song.chip, out.samples + offset, run, peaks, channels.mask);
        else
          fmChipRenderMasked(song.chip, out.samples + offset, run, channels.mask);
        break;
      case OutputKind::stereo:
        fmChipRenderStereo(song.chip, out.samples + 2 * offset, run, channels.gains, peaks);
        break;
      case OutputKind::stems:
        fmChipRenderStems(song.chip, out.stems + kobChannelCount * offset, run);
        if (channels.mask != fmAllChannels)
          silenceUnheard(out.stems + kobChannelCount * offset, run, channels.mask);
        break;
      case OutputKind::none:
        break;
    }
    offset += run;
    count -= run;
  }
}

// `count` samples of the song: whatever the source has due, then the chip
// up to the next thing due, until the count is done.
void play(Song& song, const Output& out, int64_t offset, int64_t count) {
  for (int64_t done = 0; done < count;) {
    int64_t run = song.ops->runDue(song, count - done, out.meter, offset + done);
    renderChip(song, out, offset + done, run);
    song.ops->passed(song, run);
    song.position += run;
    done += run;
  }
}

// Renders `count` samples, keeping every checkpoint on the way: each run
// stops at the next checkpoint's position.
void advance(Song& song, const Output& out, int64_t count) {
  for (int64_t done = 0; done < count;) {
    checkpointHere(song);
    int64_t interval = song.checkpoints.interval;
    int64_t run = std::min(interval - song.position % interval, count - done);
    play(song, out, done, run);
    done += run;
  }
}

/*
** Makes the checkpoints fit the repeat count in force: those that do not go
** (the first, at the start, fits every count). Returns whether the song's
** own state fits it.
*/
bool settle(Song& song) {
  CheckpointList& list = song.checkpoints;
  bool fitting = song.ops->fits(song, song.moving, song.repeat);
  if (list.settledFor == song.repeat) return fitting;
  size_t kept = 1;
  while (kept < list.entries.size() && song.ops->fits(song, list.entries[kept].moving, song.repeat))
    ++kept;
  checkpointsDropFrom(song, kept);
  list.settledFor = song.repeat;
  return fitting;
}

// Plays the song again up to where it stands, when its state does not fit
// the repeat count in force. A render call does this, so it stays on the
// calling thread and allocates nothing: only a seek is split over threads.
void settleHere(Song& song) {
  if (settle(song)) return;
  int64_t at = song.position;
  checkpointRestore(song, song.checkpoints.entries.size() - 1);
  songSkipHere(song, at - song.position);
}

}  // namespace

void songSkipHere(Song& song, int64_t count) {
  const bool quiet = song.writesQuiet;
  song.writesQuiet = true;
  advance(song, Output{OutputKind::none, nullptr, nullptr, nullptr}, count);
  song.writesQuiet = quiet;
}

void songSkip(Song& song, int64_t count) {
  if (!songSkipSplit(song, count)) songSkipHere(song, count);
}

int64_t songEndFor(const Song* song, int repeat) { return song->ops->endFor(*song, repeat); }
int64_t songEnd(const Song* song) { return songEndFor(song, song->repeat); }
int64_t songLoopStart(const Song* song) { return song->ops->loopStart(*song); }
int64_t songPosition(const Song* song) { return song->position; }

void songSetRepeat(Song* song, int repeat) { song->repeat = repeat < -1 ? -1 : repeat; }
int songRepeat(const Song* song) { return song->repeat; }
void songSetPlayOn(Song* song, bool playOn) { song->playOn = playOn; }
bool songPlaysOn(const Song* song) { return song->playOn; }

namespace {

// Renders up to `count` samples into `out`, as far as the song's end.
size_t renderSong(Song& song, const Output& out, size_t count) {
  constexpr size_t most = static_cast<size_t>(INT64_MAX / 2);
  int64_t wanted = static_cast<int64_t>(std::min(count, most));
  int64_t end = songEnd(&song);
  if (end >= 0 && !song.playOn)
    wanted = std::min(wanted, std::max<int64_t>(end - song.position, 0));
  if (wanted <= 0) return 0;
  settleHere(song);
  advance(song, out, wanted);
  return static_cast<size_t>(wanted);
}

}  // namespace

size_t songRender(Song* song, int16_t* out, size_t count, const SongMeter* meter) {
  return renderSong(*song, Output{OutputKind::mono, out, nullptr, meter}, count);
}

size_t songRenderStereo(Song* song, int16_t* frames, size_t count, const SongMeter* meter) {
  return renderSong(*song, Output{OutputKind::stereo, frames, nullptr, meter}, count);
}

size_t songRenderStems(Song* song, int32_t* stems, size_t count) {
  return renderSong(*song, Output{OutputKind::stems, nullptr, stems, nullptr}, count);
}

/*
** From the checkpoint at or before the target, or from where the song
** stands when that is nearer (and its state fits the repeat count): every
** sample between is rendered and dropped, so the state at the target is the
** one continuous playback reaches there.
*/
void songSeek(Song* song, int64_t position) {
  int64_t end = songEnd(song);
  if (position < 0) position = 0;
  if (end >= 0 && !song->playOn && position > end) position = end;
  bool fitting = settle(*song);
  const CheckpointList& list = song->checkpoints;
  auto index = std::min(static_cast<size_t>(position / list.interval), list.entries.size() - 1);
  int64_t from = static_cast<int64_t>(index) * list.interval;
  if (!fitting || song->position > position || song->position < from)
    checkpointRestore(*song, index);
  songSkip(*song, position - song->position);
}

SongPlace songPlace(const Song* song) { return song->ops->place(*song); }
SongPlace songHeardPlace(const Song* song) { return song->ops->heard(*song); }
