// korvo-info: shows what KOB modules and VGM logs hold and how long they
// play; each file's first bytes tell which it is.
//   korvo-info [--json] INPUT...
// Each file's report follows the one before (text: after a blank line;
// --json: one object, or an array of them for several files). A file that
// cannot be read is one line on standard error and makes the exit status 1
// (2 for a usage error); the other files are still reported, and in JSON
// it is an object with its name and the error.
#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "channel_report.h"
#include "info_report.h"
#include "toolkit.h"
#include "vgm_report.h"

namespace {

constexpr const char* program = "korvo-info";

struct FileReport {
  bool ok = false;
  nlohmann::json json;
  std::string text;
  std::string error;  // one line naming the file, when !ok
};

// The file's size on disk (a compressed log's, not its commands').
uint64_t fileBytes(const std::string& path) {
  std::error_code code;
  uint64_t size = std::filesystem::file_size(path, code);
  return code ? 0 : size;
}

// Reads one file and reports it by what it holds.
FileReport describe(const std::string& path) {
  FileReport report;
  korvo_song* song = nullptr;
  if (!toolOpenSong(path.c_str(), &song, &report.error)) return report;
  korvo_info info;
  korvo_get_info(song, &info);
  report.ok = true;
  if (info.format == KORVO_FORMAT_VGM) {
    VgmInfoInput input{path, fileBytes(path), song, channelsSounding(song)};
    report.json = vgmInfoJson(input);
    report.text = vgmInfoText(input);
  } else {
    InfoInput input{path, fileBytes(path), song, channelsSounding(song)};
    report.json = infoJson(input);
    report.text = infoText(input);
  }
  korvo_close(song);
  return report;
}

// Writes `text` to standard output and flushes it: 0, or the errno value
// of the write that failed.
int writeOut(const std::string& text) {
  errno = 0;
  if (std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0)
    return 0;
  return errno ? errno : EIO;
}

std::string dumped(const nlohmann::json& json) {
  return json.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "Shows what KOB modules hold: description, tick rate, speed, instruments, order "
      "list, patterns, song length and loop point, and warnings for what playback skips. "
      "For a VGM log: version, clock, lengths, GD3 tags and the registers it writes."};
  toolSetUp(app, program);
  std::vector<std::string> inputs;
  bool asJson = false;
  app.add_option("INPUT", inputs, "The modules (.kob) or VGM logs (.vgm, .vgz), one report each")
      ->required();
  app.add_flag("--json", asJson, "Print JSON: one object, or an array of them for several files");
  if (std::optional<int> status = toolParse(app, argc, argv)) return *status;

  int status = 0;
  int writeFailure = 0;
  nlohmann::json array = nlohmann::json::array();
  for (size_t i = 0; i < inputs.size() && !writeFailure; ++i) {
    FileReport report = describe(inputs[i]);
    if (!report.ok) {
      toolFail(program, toolExitFailure, report.error);
      status = toolExitFailure;
      if (asJson) {
        nlohmann::json failed;
        infoPutText(failed, "file", inputs[i]);
        failed["error"] = report.error;
        array.push_back(failed);
      }
      continue;
    }
    if (asJson)
      array.push_back(std::move(report.json));
    else
      writeFailure = writeOut((i > 0 ? "\n" : "") + report.text);
  }
  // With --json the output is one JSON text whatever was read: an object
  // for one file (a report, or the file and its error), an array for more.
  if (asJson) writeFailure = writeOut(dumped(inputs.size() == 1 ? array[0] : array));
  if (writeFailure)
    return toolFail(program, toolExitFailure,
                    std::string("cannot write standard output: ") + std::strerror(writeFailure));
  return status;
}
