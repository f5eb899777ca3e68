// Test support for running the cross-built programs under Wine: the prefix
// and environment every case shares, a program under Wine on a
// pseudo-terminal or with piped input, its output read as the terminal
// shows it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "child_process.h"
#include "terminal_child.h"
#include "terminal_screen.h"

namespace wine {

using Clock = std::chrono::steady_clock;
using support::Environment;

// The Wine prefix of this test run (made by the test fixture before the first
// case) and the settings every Windows program runs with: no Wine debug
// output, and PulseAudio buffers of 100 ms inside Wine (with its 10 ms
// default Wine itself now and then runs short of samples).
std::string prefix();
Environment wineEnvironment();

// The cross-built program, by its path in the Windows build tree.
std::string windowsProgram(const std::string& relativePath);

using Input = support::ChildInput;

// `wine PROGRAM ARGS...` run in `folder`, with its standard input and output
// on a new pseudo-terminal, or with input from a pipe and output to a pipe.
class WineProcess : public support::TerminalChild {
 public:
  WineProcess(std::string program, std::vector<std::string> args, std::string folder,
              Environment changes, Input input = Input::Terminal);
  bool start(std::string* error);
  // Waits until the screen shows `text` (or, with piped output, the output
  // holds it) or the timeout ends, or the program has ended.
  bool waitForShown(const std::string& text, std::chrono::milliseconds timeout);
  // What the terminal shows, through the terminal model; with piped output
  // the output as written, each "\r\n" a "\n".
  std::string shown();

 private:
  std::string program_, folder_;
  std::vector<std::string> args_;
  Environment changes_;
  Input input_;
};

}  // namespace wine
