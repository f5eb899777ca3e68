// Renders a looping song forever (repeat -1) for a number of seconds of
// output with checkpoints 64 samples apart, then seeks back through them:
//   bounded_render SECONDS
// Kept unthinned, the checkpoints of ten minutes would take gigabytes. The
// library skips a checkpoint it cannot allocate, so a limit alone would not
// show a list that stops thinning: the program fails when its peak memory
// passes 32 MiB. The test also runs it under a `ulimit -v`, which keeps a
// faulty build from taking the machine's memory.
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "checkpoint_spacing.h"
#include "kobbuild.h"
#include "korvo.h"

int main(int argc, char** argv) {
  long seconds = argc == 2 ? std::atol(argv[1]) : 0;
  if (seconds <= 0) {
    std::fprintf(stderr, "usage: bounded_render SECONDS\n");
    return 2;
  }
  KobModule m;
  m.flags = 0x01;
  m.instruments = {KobInstrument{1, {0x21, 0x31, 0x10, 0x1A, 0xF2, 0xF4, 0x35, 0x45, 0x0A, 1, 2}}};
  m.orders = {0};
  KobPattern p;
  for (uint8_t line = 0; line < 64; line += 4) p.lines.push_back({line, {{0, 5, 4, 1, 4, 0x33}}});
  m.patterns = {p};
  std::vector<uint8_t> file = kobBuild(m);
  korvo_song* song = nullptr;
  if (korvo_open_memory(file.data(), file.size(), &song, nullptr, 0) != KORVO_OK ||
      !spaceCheckpoints(song, 64, 512) || korvo_set_repeat(song, -1) != KORVO_OK) {
    std::fprintf(stderr, "bounded_render: cannot set the song up\n");
    return 1;
  }
  std::vector<int16_t> buffer(1 << 16);
  int64_t total = int64_t{seconds} * KORVO_SAMPLE_RATE;
  for (int64_t done = 0; done < total;) {
    size_t want =
        static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(buffer.size()), total - done));
    if (korvo_render(song, buffer.data(), want) != want) {
      std::fprintf(stderr, "bounded_render: the song ended at %lld\n", (long long)done);
      return 1;
    }
    done += static_cast<int64_t>(want);
  }
  for (int64_t at : {int64_t{0}, total / 3, total - 1}) {
    if (korvo_seek(song, at) != KORVO_OK || korvo_position(song) != at ||
        korvo_render(song, buffer.data(), 100) != 100) {
      std::fprintf(stderr, "bounded_render: the seek to %lld failed\n", (long long)at);
      return 1;
    }
  }
  korvo_close(song);
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("bounded_render: %ld s of output, peak %ld KiB\n", seconds, usage.ru_maxrss);
  if (usage.ru_maxrss > 32 * 1024) {
    std::fprintf(stderr, "bounded_render: the peak passed 32 MiB\n");
    return 1;
  }
  return 0;
}
