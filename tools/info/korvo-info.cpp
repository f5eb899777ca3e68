// korvo-info: shows what a KOB module or a VGM log holds and how long it
// plays; the file's first bytes tell which it is.
//   korvo-info INPUT.kob|INPUT.vgm|INPUT.vgz [--json]
// Bad input is one line on standard error and exit 1 (2 for a usage error).
#include <CLI/CLI.hpp>
#include <cstdio>
#include <string>

#include "info_report.h"
#include "kobinfo.h"
#include "player.h"
#include "toolkit.h"
#include "vgm_report.h"

int main(int argc, char** argv) {
  CLI::App app{"Shows what a KOB module holds: description, tick rate, speed, instruments, order "
               "list, patterns, song length and loop point, and warnings for what playback skips. "
               "For a VGM log: version, clock, lengths, GD3 tags and the registers it writes.",
               "korvo-info"};
  std::string input;
  bool asJson = false;
  app.add_option("INPUT", input, "The module (.kob) or VGM log (.vgm, .vgz)")->required();
  app.add_flag("--json", asJson, "Print one JSON object");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) return app.exit(e);
    std::fprintf(stderr, "korvo-info: %s (see --help)\n", e.what());
    return 2;
  }

  if (vgmFileLooksLike(input)) return vgmInfoMain(input, asJson);
  ModuleImage image;
  std::string error;
  if (!toolLoadModule(input.c_str(), &image, &error)) {
    std::fprintf(stderr, "korvo-info: %s\n", error.c_str());
    return 1;
  }
  KobSummary summary = kobSummarize(image.bytes, image.length);
  if (summary.error) {
    std::fprintf(stderr, "korvo-info: \"%s\" is not a playable module: %s\n",
                 playerShownText(input).c_str(), summary.error->c_str());
    moduleFree(&image);
    return 1;
  }
  InfoInput report{input, image.length, &summary,
                   playerSongLength(image.bytes, image.length, songSearchLimitSamples)};
  std::string out = asJson ? infoJson(report).dump(2, ' ', false,
                                                   nlohmann::json::error_handler_t::replace) + "\n"
                           : infoText(report);
  moduleFree(&image);
  if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size() || std::fflush(stdout) != 0) {
    std::fprintf(stderr, "korvo-info: cannot write standard output\n");
    return 1;
  }
  return 0;
}
