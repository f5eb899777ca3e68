/* The API from a C program: open a module, read its facts, render, seek
** back and check that the samples come again, then close. Takes the path of
** a module; exits 0 when every check holds. */
#include <stdio.h>
#include <string.h>

#include "korvo.h"

static int failures = 0;

static void check(int holds, const char* what) {
  if (!holds) {
    fprintf(stderr, "failed: %s\n", what);
    ++failures;
  }
}

int main(int argc, char** argv) {
  static int16_t first[30000], again[30000];
  char error[256];
  korvo_song* song = NULL;
  korvo_info info;
  size_t n;

  if (argc != 2) return 2;
  check(korvo_open_memory("nope", 4, &song, error, sizeof error) == KORVO_ERROR_FORMAT,
        "bytes without the magic are refused");
  check(song == NULL && strstr(error, "KOB") != NULL, "the refusal says why");
  if (korvo_open_file(argv[1], &song, error, sizeof error) != KORVO_OK) {
    fprintf(stderr, "%s\n", error);
    return 1;
  }
  check(strcmp(korvo_version(), KORVO_VERSION_STRING) == 0, "the version");
  check(korvo_get_info(song, &info) == KORVO_OK && info.format == KORVO_FORMAT_KOB, "the facts");
  check(info.song_samples == korvo_duration(song), "one pass is the duration");
  n = korvo_render(song, first, 30000);
  check(n == 30000 && korvo_position(song) == 30000, "a full buffer");
  check(korvo_seek(song, 1234) == KORVO_OK && korvo_position(song) == 1234, "the seek");
  n = korvo_render(song, again, 30000 - 1234);
  check(n == 30000 - 1234 && memcmp(again, first + 1234, n * sizeof first[0]) == 0,
        "the same samples after the seek");
  check(korvo_set_repeat(song, -1) == KORVO_OK && korvo_duration(song) == -1, "forever");
  korvo_close(song);
  printf("%d passed, %d failed\n", failures == 0 ? 1 : 0, failures == 0 ? 0 : 1);
  return failures == 0 ? 0 : 1;
}
