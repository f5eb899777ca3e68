/*
** korvo_web.c: what the JavaScript side of the WebAssembly build needs
** beside korvo.h's own calls: memory for the bytes it hands over, and the
** fields of a song's korvo_info one at a time, so that the struct's layout
** stays on this side of the door.
*/
#include <stdlib.h>

#include "korvo.h"

KORVO_API void* korvo_web_alloc(size_t size);
KORVO_API void korvo_web_free(void* block);
KORVO_API double korvo_web_info_number(const korvo_song* song, int field);
KORVO_API const char* korvo_web_info_text(const korvo_song* song, int field);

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
