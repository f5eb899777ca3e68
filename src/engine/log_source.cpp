// A VGM register log as a song's source: the reader's player runs the
// log's commands on the song's chip and tells how long each wait lasts.
#include <new>
#include <type_traits>
#include <utility>

#include "song_record.h"

namespace {

static_assert(std::is_trivially_copyable_v<VgmPlayer> && sizeof(VgmPlayer) <= movingRoom);

struct LogSource {
  VgmLog log;
  VgmPlayer player;
};

LogSource& sourceOf(Song& song) { return *static_cast<LogSource*>(song.source); }
const LogSource& sourceOf(const Song& song) { return *static_cast<const LogSource*>(song.source); }

// The player the song plays with: the source's own, or a copy's on a seek's
// helper thread (song_seek.cpp), which shares the log.
VgmPlayer* playerOf(Song& song) { return static_cast<VgmPlayer*>(song.moving); }

// The commands write straight to the chip: a log is a register log already,
// and the write hook does not see them.
int64_t runDue(Song& song, int64_t limit, const SongMeter*, int64_t) {
  return vgmPlayerRunCommands(playerOf(song), sourceOf(song).log, song.chip, song.repeat, limit);
}

void passed(Song& song, int64_t samples) { vgmPlayerWaited(playerOf(song), samples); }

// A log's state depends on the repeat count through the loop passes it has
// begun (vgmPlayerFits).
bool fits(const Song& song, const void* moving, int repeat) {
  return vgmPlayerFits(*static_cast<const VgmPlayer*>(moving), sourceOf(song).log, repeat);
}

int64_t endFor(const Song& song, int repeat) { return vgmDuration(sourceOf(song).log, repeat); }

int64_t loopStart(const Song& song) {
  const VgmLog& log = sourceOf(song).log;
  return vgmLoops(log) ? int64_t{log.totalSamples} - log.loopSamples : -1;
}

SongPlace place(const Song&) { return SongPlace{}; }

void destroy(Song& song) { delete &sourceOf(song); }

constexpr SourceOps logOps{runDue, passed, fits,    endFor,           loopStart,
                           place,  place,  destroy, sizeof(VgmPlayer)};

}  // namespace

bool logSourceOpen(Song& song, VgmLog&& log) {
  auto* l = new (std::nothrow) LogSource;
  if (l == nullptr) return false;
  l->log = std::move(log);
  song.ops = &logOps;
  song.source = l;
  song.moving = &l->player;
  song.format = SongFormat::log;
  vgmPlayerStart(&l->player, l->log);
  song.warnings = l->log.warnings;
  return true;
}

const VgmLog* songLog(const Song* song) {
  return song->format == SongFormat::log ? &sourceOf(*song).log : nullptr;
}
