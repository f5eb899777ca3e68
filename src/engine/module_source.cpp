// A KOB module as a song's source: the render clock that ticks the
// sequencer every samplesPerTick samples, its writes going to the song's
// chip, and the length search that sets where the song ends.
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

#include "song_record.h"

namespace {

// What moves while a module plays: the sequencer's state, the render
// clock's count of samples since the last tick, and the place of the line
// read last. The state points into the
// image, which stays where it is for the song's life.
struct ModuleMoving {
  PlayerState state;
  int32_t samplesSinceTick;
  SongPlace heard;  // the line read last: the one sounding now
};
static_assert(std::is_trivially_copyable_v<ModuleMoving> && sizeof(ModuleMoving) <= movingRoom);

struct ModuleSource {
  std::vector<uint8_t> image;
  int32_t samplesPerTick = 882;
  SongLength length;
  KobSummary summary;
  PlayerState header{};  // the state as the start left it
  ModuleMoving moving{};
};

ModuleSource& sourceOf(Song& song) { return *static_cast<ModuleSource*>(song.source); }
const ModuleSource& sourceOf(const Song& song) {
  return *static_cast<const ModuleSource*>(song.source);
}

// The moving record the song plays with: the source's own, or a copy's on
// a seek's helper thread (song_seek.cpp), which shares the rest.
ModuleMoving& movingOf(Song& song) { return *static_cast<ModuleMoving*>(song.moving); }
const ModuleMoving& movingOf(const Song& song) {
  return *static_cast<const ModuleMoving*>(song.moving);
}

void writeToSong(void* song, uint8_t reg, uint8_t value) {
  songWrite(*static_cast<Song*>(song), reg, value);
}
RegisterSink sinkOf(Song& song) { return RegisterSink{writeToSong, &song}; }

// The pattern number of order position `order`; 0 where the list would be
// read past the file's end.
uint8_t patternAt(const PlayerState& state, uint8_t order) {
  if (!state.image || !state.orderList) return 0;
  size_t offset = static_cast<size_t>(state.orderList - state.image) + order;
  return offset < state.imageLength ? state.image[offset] : 0;
}

SongPlace placeOf(const PlayerState& state) {
  return SongPlace{state.orderIndex, patternAt(state, state.orderIndex), state.line, state.speed,
                   state.tickCountdown <= 0};
}

/*
** The render clock. A tick comes before the sample at the same position, so
** its register writes are heard from that sample on, and between two ticks
** the chip renders the whole run. The count starts at 0: a fresh start
** renders samplesPerTick samples of silence before the first tick, and ticks
** stay exactly samplesPerTick samples apart however the output is cut.
*/
int64_t runDue(Song& song, int64_t limit, const SongMeter* meter, int64_t at) {
  const int32_t samplesPerTick = sourceOf(song).samplesPerTick;
  ModuleMoving& moving = movingOf(song);
  if (moving.samplesSinceTick >= samplesPerTick) {
    moving.samplesSinceTick = 0;
    SongPlace before = placeOf(moving.state);
    if (meter && meter->beforeTick) meter->beforeTick(meter->context, before, at);
    sequencerTick(moving.state, sinkOf(song));
    if (before.readsLine) {
      moving.heard = before;
      moving.heard.speed = moving.state.speed;  // the line's own speed change counts
    }
  }
  int64_t run = samplesPerTick - moving.samplesSinceTick;
  return run < limit ? run : limit;
}

void passed(Song& song, int64_t samples) {
  movingOf(song).samplesSinceTick += static_cast<int32_t>(samples);
}

// A module plays alike whatever the repeat count: the count only sets the end.
bool fits(const Song&, const void*, int) { return true; }

/*
** The end: the leading tick of silence, one pass and the looping part once
** per repeat. A song that never comes back to a line is cut at the search
** limit, whatever the count.
*/
int64_t endFor(const Song& song, int repeat) {
  const ModuleSource& m = sourceOf(song);
  int64_t lead = m.samplesPerTick;
  if (!m.length.found)
    return lead + m.length.samples < songSearchLimitSamples ? lead + m.length.samples
                                                            : songSearchLimitSamples;
  if (repeat < 0) return -1;
  return lead + m.length.samples + int64_t{repeat} * (m.length.samples - m.length.loopStartSamples);
}

int64_t loopStart(const Song& song) {
  const ModuleSource& m = sourceOf(song);
  return m.length.found ? m.samplesPerTick + m.length.loopStartSamples : -1;
}

SongPlace place(const Song& song) { return placeOf(movingOf(song).state); }
SongPlace heard(const Song& song) { return movingOf(song).heard; }

void destroy(Song& song) { delete &sourceOf(song); }

constexpr SourceOps moduleOps{
    runDue, passed, fits, endFor, loopStart, place, heard, destroy, sizeof(ModuleMoving)};

}  // namespace

/*
** The start: the header read, the render clock at 0 and the start's one
** write (waveform select on) to the song's chip; then the silent length
** search on a copy of the sequencer, and the summary whose warnings are
** the song's.
*/
bool moduleSourceOpen(Song& song, std::vector<uint8_t>&& image) {
  auto* m = new (std::nothrow) ModuleSource;
  if (m == nullptr) return false;
  m->image = std::move(image);
  song.ops = &moduleOps;
  song.source = m;
  song.moving = &m->moving;
  song.format = SongFormat::module;
  auto length = static_cast<uint32_t>(m->image.size());
  HeaderText description;
  sequencerStart(m->moving.state, m->image.data(), length, &m->samplesPerTick, &description);
  m->moving.samplesSinceTick = 0;
  m->moving.heard = placeOf(m->moving.state);  // before the first tick: its line
  m->moving.heard.readsLine = false;
  m->header = m->moving.state;
  sequencerWaveformsOn(sinkOf(song));
  std::unique_ptr<SongLengthScratch> scratch(new (std::nothrow) SongLengthScratch);
  if (scratch == nullptr) return false;
  m->length = playerSongLength(m->image.data(), length, songSearchLimitSamples, scratch.get());
  m->summary = kobSummarize(m->image.data(), length);
  song.warnings = m->summary.warnings;
  return true;
}

const uint8_t* songImage(const Song* song, uint32_t* length) {
  if (song->format != SongFormat::module) return nullptr;
  const ModuleSource& m = sourceOf(*song);
  *length = static_cast<uint32_t>(m.image.size());
  return m.image.data();
}

const PlayerState* songHeader(const Song* song) {
  return song->format == SongFormat::module ? &sourceOf(*song).header : nullptr;
}

int32_t songSamplesPerTick(const Song* song) {
  return song->format == SongFormat::module ? sourceOf(*song).samplesPerTick : 0;
}

const SongLength* songModuleLength(const Song* song) {
  return song->format == SongFormat::module ? &sourceOf(*song).length : nullptr;
}

const KobSummary* songModuleSummary(const Song* song) {
  return song->format == SongFormat::module ? &sourceOf(*song).summary : nullptr;
}
