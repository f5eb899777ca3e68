// A song's checkpoints: copies of its whole state (the source's moving
// record and the chip) every `interval` samples, kept as rendering passes
// them, thinned to stay within their limit, restored by seeks.
#include <cstring>
#include <utility>

#include "fmchip.h"
#include "song_record.h"

namespace {

/*
** A checkpoint every 2^17 samples (about three seconds), at most 512 of
** them (about 3.5 MB) before the interval doubles: a seek then renders at
** most one interval from a checkpoint.
*/
constexpr int64_t firstInterval = int64_t{1} << 17;
constexpr size_t checkpointLimit = 512;

// A chip for a new entry: a spare one when a thinning left some.
FmChip* entryChip(Song& song) {
  std::vector<FmChip*>& spare = song.checkpoints.spare;
  if (spare.empty()) return fmChipCreate(song.chipClock, songSampleRate);
  FmChip* chip = spare.back();
  spare.pop_back();
  return chip;
}

// Entries from `kept` on go; their chips are kept as spares while there is
// room for them (one less allocation for the entries made later).
void dropFrom(CheckpointList& list, size_t kept) {
  for (size_t k = kept; k < list.entries.size(); ++k) {
    FmChip* chip = list.entries[k].chip;
    if (list.spare.size() < list.spare.capacity())
      list.spare.push_back(chip);
    else
      fmChipDestroy(chip);
  }
  list.entries.resize(kept);
}

// Every other entry goes; entry k then lies at k times the doubled interval.
void thin(CheckpointList& list) {
  size_t kept = 0;
  for (size_t k = 0; k < list.entries.size(); ++k)
    if (k % 2 == 0) std::swap(list.entries[kept++], list.entries[k]);
  dropFrom(list, kept);
  list.interval *= 2;
}

// A checkpoint that cannot be kept for lack of memory is skipped: seeks then
// render further, with the same result.
bool take(Song& song) {
  CheckpointList& list = song.checkpoints;
  if (list.entries.size() == list.limit) thin(list);
  try {
    list.entries.reserve(list.entries.size() + 1);
  } catch (...) {
    return false;
  }
  Checkpoint point;
  point.chip = entryChip(song);
  if (point.chip == nullptr) return false;
  fmChipCopy(point.chip, song.chip);
  std::memcpy(point.moving, song.moving, song.ops->movingBytes);
  list.entries.push_back(point);
  return true;
}

}  // namespace

bool checkpointsBegin(Song& song) {
  CheckpointList& list = song.checkpoints;
  list.interval = firstInterval;
  list.limit = checkpointLimit;
  list.settledFor = song.repeat;
  try {
    list.spare.reserve(checkpointLimit / 2);
  } catch (...) {
    return false;
  }
  return take(song);
}

void checkpointsFree(Song& song) {
  CheckpointList& list = song.checkpoints;
  for (Checkpoint& point : list.entries) fmChipDestroy(point.chip);
  for (FmChip* chip : list.spare) fmChipDestroy(chip);
  list.entries.clear();
  list.spare.clear();
}

// Keeps a checkpoint when the song stands on the next one's position.
void checkpointHere(Song& song) {
  CheckpointList& list = song.checkpoints;
  int64_t at = song.position;
  if (list.keep && at % list.interval == 0 &&
      at / list.interval == static_cast<int64_t>(list.entries.size()))
    take(song);
}

void checkpointRestore(Song& song, size_t index) {
  const Checkpoint& point = song.checkpoints.entries[index];
  fmChipCopy(song.chip, point.chip);
  std::memcpy(song.moving, point.moving, song.ops->movingBytes);
  song.position = static_cast<int64_t>(index) * song.checkpoints.interval;
}

void checkpointsDropFrom(Song& song, size_t kept) { dropFrom(song.checkpoints, kept); }

void songKeepCheckpoints(Song* song, bool keep) {
  song->checkpoints.keep = keep;
  if (!keep) dropFrom(song->checkpoints, 1);
}
