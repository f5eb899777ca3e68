// korvo-info: shows what KOB modules and VGM logs hold and how long they
// play; each file's first bytes tell which it is.
//   korvo-info [--json] INPUT...
// Each file's report follows the one before (text: after a blank line;
// --json: one object, or an array of them for several files). A file that
// cannot be read is one line on standard error and makes the exit status 1
// (2 for a usage error); the other files are still reported.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "info_report.h"
#include "kobinfo.h"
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

FileReport kobReport(const std::string& path, const ToolModule& module) {
  FileReport report;
  KobSummary summary = kobSummarize(module.image.bytes, module.image.length);
  if (summary.error) {
    report.error = "\"" + toolShownText(path) + "\" is not a playable module: " + *summary.error;
    return report;
  }
  InfoInput input{path, module.image.length, &summary, module.song, toolSongLength(module.song)};
  report.ok = true;
  report.json = infoJson(input);
  report.text = infoText(input);
  return report;
}

FileReport vgmReport(const std::string& path) {
  FileReport report;
  VgmLog log;
  if (!vgmLoadFile(path, &log, &report.error)) return report;
  std::error_code code;
  uint64_t size = std::filesystem::file_size(path, code);
  VgmInfoInput input{path, code ? log.bytes.size() : size, &log};
  report.ok = true;
  report.json = vgmInfoJson(input);
  report.text = vgmInfoText(input);
  return report;
}

// Reads one file and reports it by what it holds.
FileReport describe(const std::string& path) {
  if (vgmFileLooksLike(path)) return vgmReport(path);
  FileReport report;
  ToolModule module;
  if (!toolOpenModule(path.c_str(), &module, &report.error)) return report;
  report = kobReport(path, module);
  toolCloseModule(&module);
  return report;
}

bool writeOut(const std::string& text) {
  return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() &&
         std::fflush(stdout) == 0;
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
  bool written = true;
  nlohmann::json array = nlohmann::json::array();
  for (size_t i = 0; i < inputs.size(); ++i) {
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
      written = written && writeOut((i > 0 ? "\n" : "") + report.text);
  }
  if (asJson && inputs.size() == 1 && status == 0)
    written = writeOut(dumped(array[0]));
  else if (asJson && inputs.size() > 1)
    written = writeOut(dumped(array));
  if (!written) return toolFail(program, toolExitFailure, "cannot write standard output");
  return status;
}
