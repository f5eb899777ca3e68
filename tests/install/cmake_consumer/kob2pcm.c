/* Writes a song's samples (16-bit mono at 44100 Hz) to standard output,
** after checking that the header it was built with and the library it
** runs with are the same version of korvo. */
#include <korvo.h>
#include <stdio.h>
#include <string.h>

int main(int argc, char** argv) {
  char error[256];
  korvo_song* song;
  int16_t samples[4096];
  size_t n;
  if (strcmp(korvo_version(), KORVO_VERSION_STRING) != 0) {
    fprintf(stderr, "kob2pcm: built with korvo.h %s, running libkorvo %s\n", KORVO_VERSION_STRING,
            korvo_version());
    return 1;
  }
  if (argc != 2 || korvo_open_file(argv[1], &song, error, sizeof error) != KORVO_OK) {
    fprintf(stderr, "kob2pcm: %s\n", argc == 2 ? error : "usage: kob2pcm FILE");
    return 1;
  }
  while ((n = korvo_render(song, samples, 4096)) > 0) fwrite(samples, sizeof samples[0], n, stdout);
  korvo_close(song);
  return ferror(stdout) ? 1 : 0;
}
