/* The API from a C program: open a module, read its facts, render, seek
** back and check that the samples come again, mute channels and render
** them in stereo and as stems, then close. Takes the path of
** a module; exits 0 when every check holds. */
#include <stdio.h>
#include <string.h>

#include "korvo.h"

/* Puts one song handle through a fixed sequence in which later steps rely on the position and
   settings that earlier ones left. check() only counts a failure, so the remaining checks still
   run, and main turns the count into the exit status. A wrong argument count or a file that does
   not open stops the run early. */
static int failures = 0;

static void check(int holds, const char* what) {
  if (!holds) {
    fprintf(stderr, "failed: %s\n", what);
    ++failures;
  }
}

int main(int argc, char** argv) {
  /* Static storage keeps these off the stack; stems alone takes 9 * 30000 * 4 = 1080000 bytes. */
  static int16_t first[30000], again[30000], frames[2 * 30000];
  static int32_t stems[9 * 30000];
  int pan = 0, c, wrong = 0;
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
  /* 28766 samples from 1234 end at 30000 again, so again[0] lines up with first[1234]. */
  n = korvo_render(song, again, 30000 - 1234);
  check(n == 30000 - 1234 && memcmp(again, first + 1234, n * sizeof first[0]) == 0,
        "the same samples after the seek");

  /* 0x0F5 keeps channels 0, 2, 4, 5, 6 and 7 and mutes 1, 3 and 8 for the renders below. */
  check(korvo_set_channel_mask(song, 0x0F5) == KORVO_OK && korvo_get_channel_mask(song) == 0x0F5,
        "the channel mask");
  check(korvo_set_channel_mask(song, 0x200) == KORVO_ERROR_ARGUMENT, "a tenth channel");
  check(korvo_set_pan(song, 2, KORVO_PAN_RIGHT) == KORVO_OK &&
            korvo_get_pan(song, 2, &pan) == KORVO_OK && pan == 100,
        "a pan");
  check(korvo_set_stereo_width(song, 0) == KORVO_OK && korvo_get_stereo_width(song) == 0,
        "the width");
  /* Every render moves the position, so each of the three starts with a seek to 0. first is
     rendered anew because its old samples predate the mask. */
  korvo_seek(song, 0);
  korvo_render(song, first, 30000);
  korvo_seek(song, 0);
  check(korvo_render_stereo(song, frames, 30000) == 30000, "stereo frames");
  korvo_seek(song, 0);
  check(korvo_render_stems(song, stems, 30000) == 30000, "stems");
  for (n = 0; n < 30000; ++n) {
    /* Stems are summed unclipped and limited afterwards, so 40000 becomes 32767. All nine are
       added, so a muted channel's stem has to be zero. */
    long sum = 0;
    for (c = 0; c < 9; ++c) sum += stems[9 * n + c];
    if (sum > 32767) sum = 32767;
    if (sum < -32768) sum = -32768;
    wrong += frames[2 * n] != first[n] || frames[2 * n + 1] != first[n] || sum != first[n];
  }
  check(wrong == 0, "width 0 and the stems give the masked mono output");
  check(korvo_set_repeat(song, -1) == KORVO_OK && korvo_duration(song) == -1, "forever");
  korvo_close(song);
  printf("%d passed, %d failed\n", failures == 0 ? 1 : 0, failures == 0 ? 0 : 1);
  return failures == 0 ? 0 : 1;
}
