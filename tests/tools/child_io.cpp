// Programs on descriptors the test holds, and pseudo-terminals, for the
// tools' tests.
#include "child_io.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdlib.h>
#include <unistd.h>

#include <stdexcept>

// Starts a program on standard streams the test chooses, and gives the test a pseudo-terminal and
// a timed read to watch it by. startWithStreams returns the process id without waiting, so
// collecting the exit is left to the caller. When the program was given the terminal side,
// closeTerminal after the start lets readUntil notice that the program has closed it.
extern char** environ;

int startWithStreams(const std::string& program, const std::vector<std::string>& args, int outFd,
                     int errFd) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  int streams[2] = {outFd, errFd};
  for (int target = 1; target <= 2; ++target) {
    // The actions run in order, so standard output is already replaced when 2 is set. The
    // duplicates lack close-on-exec, so a descriptor opened with O_CLOEXEC reaches the program
    // only as its stream.
    if (streams[target - 1] < 0)
      posix_spawn_file_actions_addopen(&actions, target, "/dev/null", O_WRONLY, 0);
    else
      posix_spawn_file_actions_adddup2(&actions, streams[target - 1], target);
  }
  // Borrows the strings of program and args, which outlive the posix_spawn call.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) throw std::runtime_error("cannot run " + program);
  return pid;
}

PseudoTerminal::PseudoTerminal() {
  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0)
    throw std::runtime_error("no pseudo-terminal");
  const char* name = ptsname(master_);
  // Without a name terminal_ stays -1, so the next check covers both failures.
  if (name) terminal_ = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (terminal_ < 0) throw std::runtime_error("cannot open the pseudo-terminal");
}

PseudoTerminal::~PseudoTerminal() {
  closeTerminal();
  close(master_);
}

void PseudoTerminal::closeTerminal() {
  if (terminal_ >= 0) close(terminal_);
  // With -1 here a second call, such as the destructor's, does nothing.
  terminal_ = -1;
}

bool readUntil(int fd, std::string* text, const std::string& until,
               std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  char buffer[4096];
  for (;;) {
    if (!until.empty() && text->find(until) != std::string::npos) return true;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    // The time left is cut to whole milliseconds, so 0.9 ms counts as none; the result is then
    // false even for an empty until.
    if (left.count() <= 0) return false;
    struct pollfd wait = {fd, POLLIN, 0};
    // A timeout goes round again, so the limit check above decides the result.
    if (poll(&wait, 1, static_cast<int>(left.count())) <= 0) continue;
    ssize_t got = read(fd, buffer, sizeof buffer);
    // A pseudo-terminal's master reads EIO once the last program holding
    // the other side has closed it.
    if (got <= 0) return until.empty();
    text->append(buffer, static_cast<size_t>(got));
  }
}
