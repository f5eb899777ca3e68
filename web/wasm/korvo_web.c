/*
** korvo_web.c: what the JavaScript side of the WebAssembly build needs
** beside korvo.h's own calls: memory for the bytes it hands over, and the
** fields of the structs the library fills (korvo_info, korvo_place,
** korvo_event) as numbers, so that their layout stays on this side.
*/
#include <stdlib.h>

#include "korvo.h"

KORVO_API void* korvo_web_alloc(size_t size);
KORVO_API void korvo_web_free(void* block);
KORVO_API double korvo_web_info_number(const korvo_song* song, int field);
KORVO_API const char* korvo_web_info_text(const korvo_song* song, int field);
KORVO_API int korvo_web_place(const korvo_song* song, int32_t* out);
KORVO_API int korvo_web_line(const korvo_song* song, int number, int line, int32_t* out,
                             int capacity);

void* korvo_web_alloc(size_t size) { return malloc(size > 0 ? size : 1); }

void korvo_web_free(void* block) { free(block); }

/* The numbers in korvo_info's order: format, chip_clock, tick_rate,
** samples_per_tick, speed, instrument_count, order_count, pattern_count,
** song_samples, loop_order, loop_line. NaN for a null song or another
** field. */
double korvo_web_info_number(const korvo_song* song, int field) {
  korvo_info info;
  if (korvo_get_info(song, &info) != KORVO_OK) return __builtin_nan("");
  switch (field) {
    case 0:
      return info.format;
    case 1:
      return info.chip_clock;
    case 2:
      return info.tick_rate;
    case 3:
      return info.samples_per_tick;
    case 4:
      return info.speed;
    case 5:
      return info.instrument_count;
    case 6:
      return info.order_count;
    case 7:
      return info.pattern_count;
    case 8:
      return (double)info.song_samples;
    case 9:
      return info.loop_order;
    case 10:
      return info.loop_line;
    default:
      return __builtin_nan("");
  }
}

/* The texts in korvo_info's order: title, author, game, system, date,
** notes. Null for a null song or another field. */
const char* korvo_web_info_text(const korvo_song* song, int field) {
  korvo_info info;
  if (korvo_get_info(song, &info) != KORVO_OK) return NULL;
  switch (field) {
    case 0:
      return info.title;
    case 1:
      return info.author;
    case 2:
      return info.game;
    case 3:
      return info.system;
    case 4:
      return info.date;
    case 5:
      return info.notes;
    default:
      return NULL;
  }
}

/* The place heard as order, pattern, line and speed in out[0..3]; the
** status of korvo_get_place. */
int korvo_web_place(const korvo_song* song, int32_t* out) {
  korvo_place place;
  int status = korvo_get_place(song, &place);
  if (status != KORVO_OK) return status;
  out[0] = place.order;
  out[1] = place.pattern;
  out[2] = place.line;
  out[3] = place.speed;
  return KORVO_OK;
}

/* The events of a pattern line, six numbers each (channel, note, octave,
** instrument, effect, parameter), at most `capacity` of them into out; the
** line's event count, or a negative status. */
int korvo_web_line(const korvo_song* song, int number, int line, int32_t* out, int capacity) {
  int count = korvo_get_line_event(song, number, line, 0, NULL);
  for (int i = 0; i < count && i < capacity; i++) {
    korvo_event event;
    int status = korvo_get_line_event(song, number, line, i, &event);
    if (status < 0) return status;
    int32_t* e = out + 6 * i;
    e[0] = event.channel;
    e[1] = event.note;
    e[2] = event.octave;
    e[3] = event.instrument;
    e[4] = event.effect;
    e[5] = event.param;
  }
  return count;
}
