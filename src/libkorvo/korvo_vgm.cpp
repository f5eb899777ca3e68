// VGM logs as songs: the log read and checked by the VGM reader, played on
// the song's own chip at the log's clock, with checkpoints for exact seeks
// that stay true when the repeat count changes.
#include <cstdlib>
#include <new>
#include <utility>
#include <vector>

#include "korvo_song.h"
#include "vgm.h"

using namespace korvo_internal;

namespace {

/*
** As for modules: a checkpoint every 2^17 samples, at most 512 of them
** before the interval doubles.
*/
constexpr int64_t firstInterval = int64_t{1} << 17;
constexpr size_t checkpointLimit = 512;
constexpr int64_t scratchSamples = 4096;

struct LogCheckpoint {
  VgmPlayer player;
  FmChip* chip = nullptr;
};

// The GD3 texts korvo_info hands out, in its order.
enum InfoText { textTitle, textAuthor, textGame, textSystem, textDate, textNotes, textCount };

}  // namespace

/*
** The player is the reader's, started for the repeat count in force. Its
** state (and so a checkpoint's) depends on that count only through the
** loop passes it has begun, so a state fits another count as long as
** those passes agree (fits below); `settledFor` is the count the
** checkpoints and the player were last made to fit.
*/
struct korvo_internal::LogSong {
  VgmLog log;
  FmChip* chip = nullptr;
  VgmPlayer player;
  std::vector<LogCheckpoint> checkpoints;  // entry k at k * interval
  int64_t interval = firstInterval;
  int settledFor = 0;
  std::string texts[textCount];
};

namespace {

bool loops(const VgmLog& log) { return vgmDuration(log, -1) < 0; }

/*
** Whether the player state is the one playback with `repeat` loop passes
** has at the same position: a log without a loop plays alike for every
** count; otherwise a pass still running must not have been begun beyond
** the count, and a player that has stopped must have stopped at it.
*/
bool fits(const VgmLog& log, const VgmPlayer& player, int repeat) {
  if (!loops(log)) return true;
  if (player.finished) return player.loopsTaken == repeat;
  return repeat < 0 || player.loopsTaken <= repeat;
}

// Gives a fitting state the passes `repeat` leaves it.
void applyRepeat(VgmPlayer& player, int repeat) {
  if (!player.finished)
    player.repeatsLeft = repeat < 0 ? -1 : static_cast<int>(repeat - player.loopsTaken);
}

void freeCheckpoints(LogSong& s, size_t from) {
  for (size_t k = from; k < s.checkpoints.size(); ++k) fmChipDestroy(s.checkpoints[k].chip);
  s.checkpoints.resize(from);
}

bool takeCheckpoint(LogSong& s) {
  if (s.checkpoints.size() == checkpointLimit) {
    size_t kept = 0;
    for (size_t k = 0; k < s.checkpoints.size(); ++k) {
      if (k % 2 == 0) std::swap(s.checkpoints[kept++], s.checkpoints[k]);
    }
    freeCheckpoints(s, kept);
    s.interval *= 2;
  }
  try {
    s.checkpoints.reserve(s.checkpoints.size() + 1);
  } catch (...) {
    return false;
  }
  LogCheckpoint point;
  point.chip = fmChipCreate(static_cast<int>(s.log.clock), KORVO_SAMPLE_RATE);
  if (point.chip == nullptr) return false;
  fmChipCopy(point.chip, s.chip);
  point.player = s.player;
  s.checkpoints.push_back(point);
  return true;
}

// A checkpoint that cannot be kept for lack of memory is skipped: seeks
// then render further, with the same result.
void checkpointHere(LogSong& s) {
  int64_t at = s.player.position;
  if (at % s.interval == 0 && at / s.interval == static_cast<int64_t>(s.checkpoints.size()))
    takeCheckpoint(s);
}

// Renders `count` samples into `out`, or into scratch when `out` is null,
// keeping every checkpoint it passes.
void advance(LogSong& s, int16_t* out, int64_t count) {
  int16_t scratch[scratchSamples];
  while (count > 0) {
    checkpointHere(s);
    int64_t run = s.interval - s.player.position % s.interval;
    if (run > count) run = count;
    if (!out && run > scratchSamples) run = scratchSamples;
    vgmRender(&s.player, out ? out : scratch, run);
    if (out) out += run;
    count -= run;
  }
}

void restore(LogSong& s, const LogCheckpoint& point, int repeat) {
  fmChipCopy(s.chip, point.chip);
  s.player = point.player;
  s.player.chip = s.chip;
  applyRepeat(s.player, repeat);
}

/*
** Makes the checkpoints fit the repeat count in force: those that do not
** go (the first, at the start, fits every count). Returns whether the
** player's own state fits it (then it is given the count's passes).
*/
bool settle(korvo_song& song) {
  LogSong& s = *song.log;
  bool fitting = fits(s.log, s.player, song.repeat);
  if (s.settledFor == song.repeat) return fitting;
  size_t kept = 1;
  while (kept < s.checkpoints.size() && fits(s.log, s.checkpoints[kept].player, song.repeat))
    ++kept;
  freeCheckpoints(s, kept);
  if (fitting) applyRepeat(s.player, song.repeat);
  s.settledFor = song.repeat;
  return fitting;
}

// Plays the song again up to the position it stands on, when its state
// does not fit the repeat count in force.
void settleHere(korvo_song& song) {
  LogSong& s = *song.log;
  if (settle(song)) return;
  int64_t at = s.player.position;
  restore(s, s.checkpoints.back(), song.repeat);
  advance(s, nullptr, at - s.player.position);
}

// A GD3 text: the English one, or the original when there is no English.
std::string tagText(const VgmLog& log, VgmTagField english, VgmTagField original) {
  const std::string& text = log.tags[english].empty() ? log.tags[original] : log.tags[english];
  return safeText(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

int refuse(int status, const std::string& line, char* error, size_t errorSize) {
  copyError(error, errorSize, line);
  return status;
}

}  // namespace

bool korvo_internal::looksLikeLog(const uint8_t* bytes, size_t length) {
  return vgmLooksLike(bytes, length);
}

/*
** The log is read from `bytes`, which are freed then (the reader keeps its
** own copy, decompressed). An exception from the reader or the texts (a
** failed allocation) is caught here, so that the half-made song is freed.
*/
int korvo_internal::openLog(uint8_t* bytes, uint32_t length, const std::string* name,
                            korvo_song** song, char* error, size_t errorSize) {
  auto* made = new (std::nothrow) korvo_song;
  LogSong* log = made ? new (std::nothrow) LogSong : nullptr;
  if (log == nullptr) {
    delete made;
    std::free(bytes);
    return refuse(KORVO_ERROR_MEMORY, "out of memory", error, errorSize);
  }
  made->kind = SongKind::vgm;
  made->log = log;
  int status = KORVO_ERROR_MEMORY;
  std::string line = "out of memory";
  try {
    std::string fault;
    VgmFault kind = VgmFault::none;
    if (!vgmRead(bytes, length, &log->log, &fault, &kind)) {
      status = kind == VgmFault::tooLarge ? KORVO_ERROR_TOO_LARGE
               : kind == VgmFault::notVgm ? KORVO_ERROR_FORMAT
                                          : KORVO_ERROR_INVALID;
      line = name ? "\"" + *name + "\" is not a playable VGM log: " + fault : fault;
    } else {
      const VgmLog& l = log->log;
      log->texts[textTitle] = tagText(l, vgmTitle, vgmTitleOriginal);
      log->texts[textAuthor] = tagText(l, vgmAuthor, vgmAuthorOriginal);
      log->texts[textGame] = tagText(l, vgmGame, vgmGameOriginal);
      log->texts[textSystem] = tagText(l, vgmSystem, vgmSystemOriginal);
      log->texts[textDate] = tagText(l, vgmDate, vgmDate);
      log->texts[textNotes] = tagText(l, vgmNotes, vgmNotes);
      log->chip = fmChipCreate(static_cast<int>(l.clock), KORVO_SAMPLE_RATE);
      if (log->chip != nullptr) {
        vgmStart(&log->player, &l, log->chip, 0);
        if (takeCheckpoint(*log)) status = KORVO_OK;
      }
    }
  } catch (...) {
    status = KORVO_ERROR_MEMORY;
    line = "out of memory";
  }
  std::free(bytes);
  if (status != KORVO_OK) {
    korvo_close(made);
    return refuse(status, line, error, errorSize);
  }
  made->repeat = 0;
  made->end = logEnd(*made, 0);
  *song = made;
  copyError(error, errorSize, "");
  return KORVO_OK;
}

void korvo_internal::closeLog(korvo_song& song) {
  LogSong* s = song.log;
  freeCheckpoints(*s, 0);
  fmChipDestroy(s->chip);
  delete s;
  song.log = nullptr;
}

int64_t korvo_internal::logEnd(const korvo_song& song, int repeat) {
  return vgmDuration(song.log->log, repeat);
}

int64_t korvo_internal::logLoopStart(const korvo_song& song) {
  const VgmLog& log = song.log->log;
  return loops(log) ? int64_t{log.totalSamples} - log.loopSamples : -1;
}

int64_t korvo_internal::logPosition(const korvo_song& song) { return song.log->player.position; }

size_t korvo_internal::logRender(korvo_song& song, int16_t* buffer, int64_t count) {
  if (count <= 0) return 0;
  settleHere(song);
  advance(*song.log, buffer, count);
  return static_cast<size_t>(count);
}

/*
** From the checkpoint at or before the target, or from where the song is
** when that is nearer and its state fits the repeat count.
*/
void korvo_internal::logSeek(korvo_song& song, int64_t position) {
  LogSong& s = *song.log;
  bool fitting = settle(song);
  int64_t index = position / s.interval;
  if (index >= static_cast<int64_t>(s.checkpoints.size()))
    index = static_cast<int64_t>(s.checkpoints.size()) - 1;
  int64_t from = index * s.interval;
  int64_t now = s.player.position;
  if (!fitting || !(now <= position && now >= from))
    restore(s, s.checkpoints[static_cast<size_t>(index)], song.repeat);
  advance(s, nullptr, position - s.player.position);
}

void korvo_internal::logInfo(const korvo_song& song, korvo_info* info) {
  const LogSong& s = *song.log;
  info->format = KORVO_FORMAT_VGM;
  info->title = s.texts[textTitle].c_str();
  info->author = s.texts[textAuthor].c_str();
  info->game = s.texts[textGame].c_str();
  info->system = s.texts[textSystem].c_str();
  info->date = s.texts[textDate].c_str();
  info->notes = s.texts[textNotes].c_str();
  info->chip_clock = static_cast<int>(s.log.clock);
  info->song_samples = vgmDuration(s.log, 0);
  info->loop_order = -1;
  info->loop_line = -1;
}
