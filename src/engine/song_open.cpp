// Opening and closing songs: the bytes told apart by their first bytes,
// checked by the module check or the VGM reader, the song's chip made and
// its source started; the chip a song plays on, its write hook and what it
// was made of.
#include <cstring>
#include <new>
#include <optional>
#include <utility>

#include "fmchip.h"
#include "song_record.h"

SongProbe songProbe(const uint8_t* data, size_t size) {
  if (data == nullptr) return SongProbe::unknown;
  if (kobHasMagic(data, size)) return SongProbe::module;
  switch (vgmProbe(data, size)) {
    case VgmProbe::plain:
      return SongProbe::log;
    case VgmProbe::compressed:
      return SongProbe::compressedLog;
    case VgmProbe::none:
      break;
  }
  return SongProbe::unknown;
}

namespace {

Song* refuse(SongFault why, SongFormat reader, std::string line, SongRefusal* refusal) {
  refusal->fault = why;
  refusal->readAs = reader;
  refusal->reason = std::move(line);
  return nullptr;
}

// A new song with its own chip at `clock`, not yet given a source.
Song* newSong(int clock) {
  auto* song = new (std::nothrow) Song;
  if (song == nullptr) return nullptr;
  song->chipClock = clock;
  song->chip = fmChipCreate(clock, songSampleRate);
  if (song->chip == nullptr) {
    delete song;
    return nullptr;
  }
  return song;
}

// The source started on the song's chip (its start's writes kept for the
// write hook), and the first checkpoint. An allocation that fails on the
// way leaves a song that songClose frees.
bool start(Song& song, bool (*openSource)(Song&, void*), void* what) {
  song.starting = true;
  bool made = false;
  try {
    made = openSource(song, what) && checkpointsBegin(song);
  } catch (...) {
    made = false;
  }
  song.starting = false;
  return made;
}

bool openModule(Song& song, void* image) {
  return moduleSourceOpen(song, std::move(*static_cast<std::vector<uint8_t>*>(image)));
}
bool openLog(Song& song, void* log) {
  return logSourceOpen(song, std::move(*static_cast<VgmLog*>(log)));
}

/*
** A file that starts like a log (its magic, or any gzip stream) is read as
** one, so that a damaged log is refused with the VGM reader's reason; any
** other file is a module or nothing, as the module check says.
*/
Song* open(const uint8_t* data, size_t size, SongRefusal* refusal) {
  bool looksLikeLog = vgmLooksLike(data, size);
  SongFormat reader = looksLikeLog ? SongFormat::log : SongFormat::module;
  if (size > songMaxFileBytes)
    return refuse(SongFault::tooLarge, reader, "the file is larger than 16 MiB", refusal);
  Song* song = nullptr;
  bool started = false;
  if (looksLikeLog) {
    VgmLog log;
    std::string why;
    VgmFault kind = VgmFault::none;
    if (!vgmRead(data, size, &log, &why, &kind))
      return refuse(kind == VgmFault::tooLarge ? SongFault::tooLarge
                    : kind == VgmFault::notVgm ? SongFault::format
                                               : SongFault::invalid,
                    reader, std::move(why), refusal);
    song = newSong(static_cast<int>(log.clock));
    started = song && start(*song, openLog, &log);
  } else {
    if (std::optional<std::string> why = playerCheckModule(data, static_cast<uint32_t>(size)))
      return refuse(kobHasMagic(data, size) ? SongFault::invalid : SongFault::format, reader,
                    std::move(*why), refusal);
    std::vector<uint8_t> image(data, data + size);
    song = newSong(songModuleClockHz);
    started = song && start(*song, openModule, &image);
  }
  if (!started) {
    songClose(song);
    return refuse(SongFault::memory, reader, "out of memory", refusal);
  }
  channelsBegin(*song);
  *refusal = SongRefusal{};
  return song;
}

}  // namespace

// The readers and the sources allocate; a failed allocation is caught here
// and reported as memory running out.
Song* songOpen(const uint8_t* data, size_t size, SongRefusal* refusal) {
  static const uint8_t none[1] = {0};
  try {
    return open(data ? data : none, data ? size : 0, refusal);
  } catch (...) {
    refusal->fault = SongFault::memory;
    refusal->reason = "out of memory";
    return nullptr;
  }
}

void songClose(Song* song) {
  if (song == nullptr) return;
  if (song->ops) song->ops->destroy(*song);
  checkpointsFree(*song);
  if (song->ownsChip) fmChipDestroy(song->chip);
  delete song;
}

void songUseChip(Song* song, FmChip* chip) {
  if (chip == nullptr || chip == song->chip) return;
  fmChipCopy(chip, song->chip);
  if (song->ownsChip) fmChipDestroy(song->chip);
  song->chip = chip;
  song->ownsChip = false;
}

FmChip* songChip(const Song* song) { return song->chip; }

void songWrite(Song& song, uint8_t reg, uint8_t value) {
  fmChipWritePort(song.chip, 0, reg);
  fmChipWritePort(song.chip, 1, value);
  if (song.starting) {
    if (song.startWriteCount < startWriteRoom) {
      song.startWrites[song.startWriteCount][0] = reg;
      song.startWrites[song.startWriteCount][1] = value;
      ++song.startWriteCount;
    }
  } else if (song.writeHook && !song.writesQuiet) {
    song.writeHook(song.writeHookContext, song.position, reg, value);
  }
}

void songSetWriteHook(Song* song, SongWriteHook hook, void* context) {
  song->writeHook = hook;
  song->writeHookContext = hook ? context : nullptr;
  if (hook && song->position == 0)
    for (size_t k = 0; k < song->startWriteCount; ++k)
      hook(context, 0, song->startWrites[k][0], song->startWrites[k][1]);
}

SongFormat songFormat(const Song* song) { return song->format; }
int songChipClock(const Song* song) { return song->chipClock; }
const std::vector<std::string>& songWarnings(const Song* song) { return song->warnings; }
