// kob-compose: writes the example songs into a folder as KOB modules.
//   kob-compose [FOLDER]   (default: examples)
// The committed files in examples/ are this program's output; a test checks
// that they still are.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kobbuild.h"
#include "songs.h"
#include "toolkit.h"

namespace {

constexpr const char* program = "kob-compose";

// Writes one song; false after a line on standard error, with no partial
// file left.
bool writeSong(const SongEntry& song, const std::string& folder) {
  std::vector<uint8_t> bytes = kobBuild(song.compose());
  std::string path = folder + (folder.back() == '/' ? "" : "/") + song.fileName;
  FILE* file = std::fopen(path.c_str(), "wb");
  int code = errno;
  bool written = file && std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  if (file && !written) code = errno;
  if (file && std::fclose(file) != 0 && written) {
    written = false;
    code = errno;
  }
  if (!written) {
    if (file) std::remove(path.c_str());
    toolFail(program, toolExitFailure,
             "cannot write \"" + toolShownText(path) + "\": " + std::strerror(code));
    return false;
  }
  std::printf("%s: %zu bytes\n", toolShownText(path).c_str(), bytes.size());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Writes the example songs into FOLDER as KOB modules."};
  toolSetUp(app, program);
  std::string folder = "examples";
  app.add_option("FOLDER", folder, "The folder to write them into (default: examples)");
  if (std::optional<int> status = toolParse(app, argc, argv)) return *status;
  // An empty name is no folder; joined with "/" it would name the root.
  if (folder.empty())
    return toolFail(program, toolExitFailure,
                    std::string("cannot write into \"\": ") + std::strerror(ENOENT));
  for (const SongEntry& song : exampleSongs)
    if (!writeSong(song, folder)) return toolExitFailure;
  return toolFlushOutput(program, 0);
}
