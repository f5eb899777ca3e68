// Test support for the Windows programs under Wine; see wine_run.h.
#include "wine_run.h"

namespace wine {

// Starts a program under Wine with a shared environment and reads its output back as a screen.
// start() hands the command and settings to TerminalChild; shown() then supplies the text that
// waitForShown() searches.
std::string prefix() { return KORVO_WINE_PREFIX; }

Environment wineEnvironment() {
  return {{"WINEPREFIX", prefix()},
          {"WINEDEBUG", "-all"},
          {"WINEDLLOVERRIDES", "mscoree=;mshtml="},
          {"PULSE_LATENCY_MSEC", "100"}};
}

std::string windowsProgram(const std::string& relativePath) {
  return std::string(KORVO_WINDOWS_BUILD) + "/" + relativePath;
}

WineProcess::WineProcess(std::string program, std::vector<std::string> args, std::string folder,
                         Environment changes, Input input)
    : program_(std::move(program)),
      folder_(std::move(folder)),
      args_(std::move(args)),
      changes_(std::move(changes)),
      input_(input) {}

bool WineProcess::start(std::string* error) {
  support::ChildSpec spec;
  spec.args = {"wine", program_};
  spec.args.insert(spec.args.end(), args_.begin(), args_.end());
  spec.environment = wineEnvironment();
  // Applied after the shared settings, so a case's own value replaces a shared one of the same
  // name.
  for (const auto& [name, value] : changes_) spec.environment[name] = value;
  spec.folder = folder_;
  spec.newProcessGroup = input_ != Input::Terminal;
  Terminal terminal;
  terminal.input = input_;
  return TerminalChild::start(spec, terminal, error);
}

std::string WineProcess::shown() {
  if (input_ != Input::Terminal) return plain();
  // A new screen for each call: replaying the same bytes into a used one would start from the old
  // cursor and text.
  Screen screen;
  screen.feed(raw());
  return screen.text();
}

bool WineProcess::waitForShown(const std::string& text, std::chrono::milliseconds timeout) {
  return waitUntil([&] { return shown().find(text) != std::string::npos; }, timeout, true);
}

}  // namespace wine
