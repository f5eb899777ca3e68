/* Renders the module named on the command line once through and prints
** how many samples it gave and how loud it got. */
#include <stdio.h>
#include <stdlib.h>

#include <korvo.h>

int main(int argc, char** argv) {
  char error[256];
  korvo_song* song;
  int16_t samples[4096];
  size_t n;
  long long total = 0, duration;
  int peak = 0;
  if (argc != 2 || korvo_open_file(argv[1], &song, error, sizeof error) != KORVO_OK) {
    fprintf(stderr, "%s\n", argc == 2 ? error : "usage: consumer song.kob");
    return 1;
  }
  while ((n = korvo_render(song, samples, 4096)) > 0) {
    size_t i;
    for (i = 0; i < n; ++i)
      if (abs(samples[i]) > peak) peak = abs(samples[i]);
    total += (long long)n;
  }
  duration = (long long)korvo_duration(song);
  korvo_close(song);
  printf("korvo %s: %lld samples (duration %lld), peak %d\n", korvo_version(), total, duration,
         peak);
  return total > 0 && total == duration && peak > 0 ? 0 : 1;
}
