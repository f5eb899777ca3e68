/* web-channels-render: the native library's samples of a song with a
** channel mask and a stereo width, as raw s16le on standard output, for the
** web tests to compare korvo.js and the page with.
**   web-channels-render FILE COUNT MASK WIDTH
** COUNT samples (frames) at most, the song played once (0: all of it);
** MASK the channels heard (bit c = channel c, 0 .. 0x1FF, C notation);
** WIDTH -1 for the mono render, 0 .. 100 for the stereo render at that
** width with the pans the song opens with. */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>

#include "korvo.h"

static int number(const char* text, long long low, long long high, long long* value) {
  char* end = NULL;
  errno = 0;
  *value = strtoll(text, &end, 0);
  return errno == 0 && end != text && *end == '\0' && *value >= low && *value <= high;
}

int main(int argc, char** argv) {
  long long count = 0, mask = 0, width = 0;
  if (argc != 5 || !number(argv[2], 0, 1LL << 40, &count) || !number(argv[3], 0, KORVO_ALL_CHANNELS, &mask) ||
      !number(argv[4], -1, KORVO_WIDTH_FULL, &width)) {
    fprintf(stderr, "usage: web-channels-render FILE COUNT MASK WIDTH\n");
    return 2;
  }
  char error[256];
  korvo_song* song = NULL;
  if (korvo_open_file(argv[1], &song, error, sizeof error) != KORVO_OK) {
    fprintf(stderr, "web-channels-render: %s\n", error);
    return 1;
  }
  int sides = width < 0 ? 1 : 2;
  if (korvo_set_channel_mask(song, (unsigned)mask) != KORVO_OK ||
      (sides == 2 && korvo_set_stereo_width(song, (int)width) != KORVO_OK)) {
    fprintf(stderr, "web-channels-render: the library refused the mask or the width\n");
    korvo_close(song);
    return 1;
  }
  enum { CHUNK = 4096 };
  static int16_t buffer[2 * CHUNK];
  int status = 0;
  for (long long done = 0; count == 0 || done < count;) {
    size_t want = CHUNK;
    if (count != 0 && count - done < (long long)want) want = (size_t)(count - done);
    size_t got = sides == 1 ? korvo_render(song, buffer, want) : korvo_render_stereo(song, buffer, want);
    if (got == 0) break;
    /* s16le: the tests run on little-endian machines, as the web does. */
    if (fwrite(buffer, 2 * (size_t)sides, got, stdout) != got) {
      status = 1;
      break;
    }
    done += (long long)got;
  }
  korvo_close(song);
  if (fflush(stdout) != 0) status = 1;
  return status;
}
