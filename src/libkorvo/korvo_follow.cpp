// Following a song while it plays: the channels' peaks as it renders, the
// line of the module heard now, and the events of any pattern line, for a
// display beside the sound.
#include "korvo_song.h"

using namespace korvo_internal;

// Event channel numbers go out to the caller just as the module summary holds them, so both sides
// must count the same channels.
static_assert(KORVO_CHANNELS == kobChannelCount);

size_t korvo_render_metered(korvo_song* song, int16_t* buffer, size_t count, uint16_t* peaks) {
  if (song == nullptr || buffer == nullptr) return 0;
  // Without peaks the call falls back to the plain render, with no meter passed.
  if (peaks == nullptr) return songRender(song->song, buffer, count);
  // The meter lives on the stack for this one call and only points at the caller's array.
  SongMeter meter;
  meter.peaks = peaks;
  return songRender(song->song, buffer, count, &meter);
}

size_t korvo_render_stereo_metered(korvo_song* song, int16_t* frames, size_t count,
                                   uint16_t* peaks) {
  if (song == nullptr || frames == nullptr) return 0;
  if (peaks == nullptr) return songRenderStereo(song->song, frames, count);
  SongMeter meter;
  meter.peaks = peaks;
  return songRenderStereo(song->song, frames, count, &meter);
}

// Only module songs have a place; any other format is refused before the place is asked for.
int korvo_get_place_sized(const korvo_song* song, korvo_place* place, size_t place_size) {
  if (song == nullptr || songFormat(song->song) != SongFormat::module) return KORVO_ERROR_ARGUMENT;
  SongPlace heard = songHeardPlace(song->song);
  korvo_place full{heard.order, heard.pattern, heard.line, heard.speed};
  return fillSized(place, place_size, KORVO_FIELD_END(korvo_place, speed), full)
             ? KORVO_OK
             : KORVO_ERROR_ARGUMENT;
}

// Success returns the number of events on the line, not 0: with three events, indices 0 to 2 each
// return 3 and index 3 is an error.
int korvo_get_line_event_sized(const korvo_song* song, int number, int line, int index,
                               korvo_event* event, size_t event_size) {
  const KobSummary* summary = song ? songModuleSummary(song->song) : nullptr;
  if (summary == nullptr || number < 0 || number > 127 || line < 0 || line > 63)
    return KORVO_ERROR_ARGUMENT;
  const std::vector<KobEventInfo>* events = nullptr;
  // Neither loop stops at a match, so if a pattern number or line is stored twice, the last one
  // with that line wins. The pointer refers into the summary; nothing is copied.
  for (const KobPatternInfo& p : summary->patterns) {
    if (p.number != static_cast<unsigned>(number)) continue;
    for (const KobLineInfo& stored : p.lines)
      if (stored.line == line) events = &stored.events;
  }
  int count = events ? static_cast<int>(events->size()) : 0;
  // A null event asks for the count alone, so this comes before the index check; a line not stored
  // gives 0.
  if (event == nullptr) return count;
  if (index < 0 || index >= count) return KORVO_ERROR_ARGUMENT;
  const KobEventInfo& e = (*events)[static_cast<size_t>(index)];
  korvo_event full{e.channel, e.note, e.octave, e.instrument, e.effect, e.param, e.offset};
  return fillSized(event, event_size, KORVO_FIELD_END(korvo_event, offset), full)
             ? count
             : KORVO_ERROR_ARGUMENT;
}
