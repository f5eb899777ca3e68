// Writes the benchmarks' built songs into a folder, for the whole-path
// counts of bench/instructions.sh, which play them through korvo-render:
// worst.kob and worst-rhythm.vgm (worst_songs.h) and silence.kob, a module
// of 4:16 whose patterns hold no event, so the chip stays silent.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "worst_songs.h"

namespace {

bool save(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream file(path, std::ios::binary);
  file.write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  if (file) return true;
  std::fprintf(stderr, "worst-songs: cannot write %s\n", path.c_str());
  return false;
}

std::vector<uint8_t> silence() {
  KobModule m;
  m.flags = 0x02;
  m.instruments = worstsongs::instruments();
  m.patterns.push_back(KobPattern{});
  m.orders.assign(100, 0);
  return kobBuild(m);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "Usage: worst-songs FOLDER\n");
    return 2;
  }
  const std::string folder = argv[1];
  const bool ok = save(folder + "/worst.kob", worstsongs::module()) &&
                  save(folder + "/worst-rhythm.vgm", worstsongs::rhythmLog()) &&
                  save(folder + "/silence.kob", silence());
  return ok ? 0 : 1;
}
