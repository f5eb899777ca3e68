// kob-compose: writes the example songs into a folder as KOB modules.
//   kob-compose [FOLDER]   (default: examples)
// The committed files in examples/ are this program's output; a test checks
// that they still are.
#include <cstdio>
#include <string>
#include <vector>

#include "kobbuild.h"
#include "songs.h"

int main(int argc, char** argv) {
  std::string folder = argc > 1 ? argv[1] : "examples";
  for (const SongEntry& song : exampleSongs) {
    std::vector<uint8_t> bytes = kobBuild(song.compose());
    std::string path = folder + "/" + song.fileName;
    FILE* file = std::fopen(path.c_str(), "wb");
    bool written = file && std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    if (file && std::fclose(file) != 0) written = false;
    if (!written) {
      std::fprintf(stderr, "kob-compose: cannot write \"%s\"\n", path.c_str());
      std::remove(path.c_str());
      return 1;
    }
    std::printf("%s: %zu bytes\n", path.c_str(), bytes.size());
  }
  return 0;
}
