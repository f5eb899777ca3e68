// Test support: a child process watched through its terminal. Its standard
// input and output are a new pseudo-terminal (or its input /dev/null or a
// pipe and its output a pipe); the test types into it, reads everything it
// shows as it arrives, signals it and waits for its end with a time limit.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>

#include "child_process.h"

struct termios;

namespace support {

enum class ChildInput { Terminal, Null, Pipe };

class TerminalChild {
 public:
  using Clock = std::chrono::steady_clock;

  struct Terminal {
    ChildInput input = ChildInput::Terminal;
    int columns = 0;  // the terminal's size; 0: it tells none
    int rows = 0;
    std::string typedAhead;  // written to the terminal before the child reads
  };

  TerminalChild() = default;
  // A child still running is killed.
  virtual ~TerminalChild();
  TerminalChild(const TerminalChild&) = delete;
  TerminalChild& operator=(const TerminalChild&) = delete;

  // Starts `spec` on a new terminal (or pipes), as `terminal` says: the
  // child's standard input and output, and its standard error unless the
  // spec names one. False with `error` set when it could not be started.
  bool start(ChildSpec spec, const Terminal& terminal, std::string* error);

  // Every byte the child has written so far, as it wrote them (on a
  // terminal, its line breaks are "\r\n").
  const std::string& raw();
  // The raw output with each "\r\n" turned back into "\n".
  std::string plain();
  // Reads output until `found` holds for it or the timeout ends; with
  // `whileRunning`, also stops (after a last read) once the child has ended.
  template <typename Found>
  bool waitUntil(Found found, std::chrono::milliseconds timeout, bool whileRunning = false) {
    auto deadline = Clock::now() + timeout;
    for (;;) {
      if (found()) return true;
      if (Clock::now() >= deadline || (whileRunning && !running())) {
        drain(0);
        return found();
      }
      drain(5);
    }
  }

  // Bytes typed on the terminal, or written into the input pipe.
  void type(const std::string& bytes);
  void closeInput();
  void sendSignal(int number);
  bool running();
  // Waits for the end; the exit status (128 + signal when a signal ended
  // it), or -1 when the child was still running at the timeout (it is
  // killed then).
  int waitExit(std::chrono::milliseconds timeout);
  Clock::time_point exitTime() const { return exitTime_; }
  pid_t pid() const { return pid_; }

  // The terminal's settings as the child leaves them (readable on the
  // master side), and a new size for it (the child is sent SIGWINCH).
  bool terminalSettings(struct termios* settings) const;
  bool resizeTerminal(int columns, int rows);
  // The test's side of the terminal, or the output pipe; -1 before start.
  int master() const { return master_; }

 protected:
  // How the child is started and found to have ended, for a child started
  // by another process (a job shell) in its place. `terminal` is the child's
  // side of the pseudo-terminal, -1 with pipes.
  virtual pid_t launch(const ChildSpec& spec, int terminal, std::string* error);
  virtual bool ended(int* status);
  virtual void kill();
  // For a derived class whose child is gone by other means: nothing is left
  // to reap or kill.
  void forget() { reaped_ = true; }

 private:
  void drain(int timeoutMs);
  bool onTerminal_ = false;
  pid_t pid_ = -1;
  int master_ = -1;  // pty master, or the output pipe
  int input_ = -1;   // write end of the input pipe
  std::string raw_;
  int status_ = -1;
  bool reaped_ = false;
  Clock::time_point exitTime_{};
};

}  // namespace support
