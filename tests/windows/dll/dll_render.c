/*
** Test program of the Windows build: renders a module or a register log
** once through with libkorvo.dll and writes its samples raw (signed 16-bit
** little-endian) to a file, for the Wine tests to compare with
** korvo-render's output. Usage: dll_render INPUT OUTPUT
*/
#include <inttypes.h>
#include <stdio.h>

#include "korvo.h"

int main(int argc, char** argv) {
  char error[256];
  korvo_song* song = NULL;
  FILE* out;
  int16_t samples[4096];
  size_t count;
  int64_t total = 0, duration;
  int status;

  if (argc != 3) {
    fprintf(stderr, "usage: dll_render INPUT OUTPUT\n");
    return 2;
  }
  status = korvo_open_file(argv[1], &song, error, sizeof error);
  if (status != KORVO_OK) {
    fprintf(stderr, "dll_render: %s (%s)\n", error, korvo_status_text(status));
    return 1;
  }
  duration = korvo_duration(song);
  out = fopen(argv[2], "wb");
  if (!out) {
    fprintf(stderr, "dll_render: cannot write %s\n", argv[2]);
    korvo_close(song);
    return 1;
  }
  while ((count = korvo_render(song, samples, sizeof samples / sizeof samples[0])) > 0) {
    if (fwrite(samples, sizeof samples[0], count, out) != count) break;
    total += (int64_t)count;
  }
  korvo_close(song);
  if (fclose(out) != 0 || total != duration) {
    fprintf(stderr, "dll_render: %" PRId64 " samples written, the song lasts %" PRId64 "\n", total,
            duration);
    return 1;
  }
  printf("libkorvo %s: %" PRId64 " samples\n", korvo_version(), total);
  return 0;
}
