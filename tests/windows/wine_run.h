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
#include "terminal_io.h"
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

enum class Input { Terminal, Pipe };

// `wine PROGRAM ARGS...` run in `folder`, with its standard input and output
// on a new pseudo-terminal, or with input from a pipe and output to a pipe.
class WineProcess {
 public:
  WineProcess(std::string program, std::vector<std::string> args, std::string folder,
              Environment changes, Input input = Input::Terminal);
  ~WineProcess();
  bool start(std::string* error);
  // Waits until the screen shows `text` (or, with piped output, the output
  // holds it) or the timeout ends.
  bool waitForShown(const std::string& text, std::chrono::milliseconds timeout);
  std::string shown();
  void type(const std::string& bytes);  // on the terminal, or into the pipe
  void closeInput();
  void sendSignal(int number);
  bool running();
  // The exit status (128 + the signal for one ended by a signal), or -1
  // when it was still running at the timeout and was then killed.
  int waitExit(std::chrono::milliseconds timeout);
  Clock::time_point exitTime() const { return exitTime_; }

 private:
  void drain(int timeoutMs);
  std::string program_, folder_;
  std::vector<std::string> args_;
  Environment changes_;
  Input input_;
  pid_t pid_ = -1;
  std::unique_ptr<support::PseudoTerminal> terminal_;
  int output_ = -1;  // the terminal's master, or the output pipe
  int feed_ = -1;    // write end of the input pipe
  std::string raw_;
  int status_ = -1;
  bool reaped_ = false;
  Clock::time_point exitTime_{};
};

}  // namespace wine
