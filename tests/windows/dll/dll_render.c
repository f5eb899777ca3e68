/*
** Test program of the Windows build: renders a module or a register log
** once through with libkorvo.dll and writes its samples raw (signed 16-bit
** little-endian) to a file, for the Wine tests to compare with
** korvo-render's output; with a channel mask and a stereo width, the
** channels heard in stereo frames; with "stems", the nine channels apart
** (nine values a frame, channel 1 first: a channel's part fits 16 bits);
** with "seek" and a sample, the samples from there on after a fresh seek.
** Usage: dll_render INPUT OUTPUT [MASK WIDTH | stems | seek SAMPLE]
*/
#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "korvo.h"

int main(int argc, char** argv) {
  char error[256];
  korvo_song* song = NULL;
  FILE* out;
  int16_t samples[KORVO_CHANNELS * 4096];
  int32_t parts[KORVO_CHANNELS * 4096];
  size_t count, i, values = 1;
  int64_t total = 0, duration, from = 0;
  int status, seeking;

  if (argc < 3 || argc > 5 || (argc == 4 && strcmp(argv[3], "stems") != 0)) {
    fprintf(stderr, "usage: dll_render INPUT OUTPUT [MASK WIDTH | stems | seek SAMPLE]\n");
    return 2;
  }
  seeking = argc == 5 && strcmp(argv[3], "seek") == 0;
  status = korvo_open_file(argv[1], &song, error, sizeof error);
  if (status != KORVO_OK) {
    fprintf(stderr, "dll_render: %s (%s)\n", error, korvo_status_text(status));
    return 1;
  }
  if (argc == 4) values = KORVO_CHANNELS;
  if (seeking) {
    from = strtoll(argv[4], NULL, 10);
    if (korvo_seek(song, from) != KORVO_OK) {
      fprintf(stderr, "dll_render: a bad seek\n");
      korvo_close(song);
      return 2;
    }
  } else if (argc == 5) {
    values = 2;
    if (korvo_set_channel_mask(song, (unsigned)strtoul(argv[3], NULL, 0)) != KORVO_OK ||
        korvo_set_stereo_width(song, atoi(argv[4])) != KORVO_OK) {
      fprintf(stderr, "dll_render: a bad mask or width\n");
      korvo_close(song);
      return 2;
    }
  }
  duration = korvo_duration(song);
  out = fopen(argv[2], "wb");
  if (!out) {
    fprintf(stderr, "dll_render: cannot write %s\n", argv[2]);
    korvo_close(song);
    return 1;
  }
  for (;;) {
    if (values == KORVO_CHANNELS) {
      count = korvo_render_stems(song, parts, 4096);
      for (i = 0; i < KORVO_CHANNELS * count; ++i) samples[i] = (int16_t)parts[i];
    } else {
      count = values == 2 ? korvo_render_stereo(song, samples, 4096)
                          : korvo_render(song, samples, 4096);
    }
    if (count == 0 || fwrite(samples, sizeof samples[0] * values, count, out) != count) break;
    total += (int64_t)count;
  }
  korvo_close(song);
  if (fclose(out) != 0 || total != duration - from) {
    fprintf(stderr, "dll_render: %" PRId64 " samples written, the song lasts %" PRId64 "\n", total,
            duration);
    return 1;
  }
  printf("libkorvo %s: %" PRId64 " samples\n", korvo_version(), total);
  return 0;
}
