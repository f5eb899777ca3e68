// Test support: starting a program as a child process with a prepared
// environment and standard descriptors, and reading how it ended. One exit
// status convention for every test: the exit code, or 128 + the signal that
// ended the process, as the shell reports it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace support {

// Changes to the parent's environment for a child: each name set to its
// value, or removed when the value is empty.
using Environment = std::map<std::string, std::string>;

// The exit code from a waitpid status, or 128 + the signal that ended it.
int exitStatus(int waitStatus);

// The argument and environment arrays for execve, made before a fork so that
// the child only calls async-signal-safe functions.
class ExecArgs {
 public:
  ExecArgs(const std::vector<std::string>& args, const Environment& changes);
  ExecArgs(const ExecArgs&) = delete;
  ExecArgs& operator=(const ExecArgs&) = delete;
  char* const* argv() const { return argv_.data(); }
  char* const* envp() const { return envp_.data(); }
  // execve (or, for a name without a slash, execvpe); returns only on failure.
  void exec() const;

 private:
  std::vector<std::string> strings_, envStrings_;
  std::vector<char*> argv_, envp_;
};

struct ChildSpec {
  std::vector<std::string> args;  // args[0]: a path, or a name looked up on PATH
  Environment environment;
  // The child's standard descriptors; -1 is /dev/null. When `terminal` (a
  // pseudo-terminal's slave side) is given, the child starts a session with
  // it as the controlling terminal, and it is every descriptor not given.
  int in = -1, out = -1, err = -1;
  int terminal = -1;
  bool newProcessGroup = false;
  bool asNobody = false;  // when run by root: as user and group 65534, in /
  std::string folder;     // the child's working folder; empty: the parent's
};

// Starts the child; its pid, or -1 with `error` set (also when the program
// could not be executed).
pid_t spawnChild(const ChildSpec& spec, std::string* error);

// Waits for the child's end; its exit status.
int waitChild(pid_t pid);
// True once the child has ended, with its exit status; never blocks.
bool childEnded(pid_t pid, int* status);
// Sends `number`, then SIGKILL when the child is still there after `grace`;
// the exit status.
int endChild(pid_t pid, int number, std::chrono::milliseconds grace);

}  // namespace support
