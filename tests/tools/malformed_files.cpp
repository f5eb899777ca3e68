// Writes every case of the shared malformed tables into a folder, for the
// front ends whose tests are not C++ (the web module's): one file a case
// and index.tsv, a line a case: the file's name, 1 when it is refused, and
// the words the refusal must hold (empty when they are not the library's
// own: bytes without a log's magic are neither a module nor a log).
//   malformed-files DIR
#include <cstdio>
#include <string>
#include <vector>

#include "malformed_logs.h"
#include "malformed_modules.h"
#include "save_file.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: malformed-files DIR\n");
    return 2;
  }
  std::string dir = argv[1];
  std::string index;
  bool ok = true;
  auto add = [&](const std::string& file, const std::vector<uint8_t>& bytes, bool refused,
                 const std::string& reason) {
    ok = ok && support::saveFile(dir + "/" + file, bytes);
    index += file + "\t" + (refused ? "1" : "0") + "\t" + reason + "\n";
  };
  for (const malformed::Case& c : malformed::cases())
    add("module-" + malformed::testName(c.name), c.file, !c.refusedFor.empty(), c.refusedFor);
  for (const malformed::LogCase& c : malformed::logCases()) {
    bool noMagic = std::string(c.message).find("magic") != std::string::npos;
    add("log-" + malformed::testName(c.name), c.bytes(), true, noMagic ? "" : c.message);
  }
  std::vector<uint8_t> text(index.begin(), index.end());
  if (!ok || !support::saveFile(dir + "/index.tsv", text)) {
    std::fprintf(stderr, "malformed-files: cannot write into %s\n", dir.c_str());
    return 1;
  }
  return 0;
}
