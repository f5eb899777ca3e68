// Child processes for the tests: fork and exec with an error pipe, so that a
// program that cannot be started is reported by the spawn itself.
#include "child_process.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

// Starts programs in forked children and turns the way they end into one number. spawnChild builds
// the exec arrays, forks, and lets the child set up its descriptors, session, user and folder
// before exec; the errno of a failed step comes back over a pipe. A pid it returns is still to be
// reaped, once, by waitChild, childEnded or endChild, which all decode the status through
// exitStatus.
extern char** environ;

namespace support {

int exitStatus(int waitStatus) {
  if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
  // A child ended by SIGKILL (9) gives 137.
  if (WIFSIGNALED(waitStatus)) return 128 + WTERMSIG(waitStatus);
  return -1;
}

ExecArgs::ExecArgs(const std::vector<std::string>& args, const Environment& changes)
    : strings_(args) {
  for (auto& s : strings_) argv_.push_back(s.data());
  argv_.push_back(nullptr);
  Environment merged;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    size_t eq = entry.find('=');
    if (eq != std::string::npos) merged[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& [name, value] : changes) {
    if (value.empty())
      merged.erase(name);
    else
      merged[name] = value;
  }
  for (const auto& [name, value] : merged) envStrings_.push_back(name + "=" + value);
  // Taken only once envStrings_ has stopped growing: a reallocation would move short strings and
  // leave these pointers dangling.
  for (auto& s : envStrings_) envp_.push_back(s.data());
  envp_.push_back(nullptr);
}

void ExecArgs::exec() const {
  if (!argv_[0]) return;
  // execvpe searches the PATH of the calling process, not the one in envp_, so a changed PATH does
  // not affect the lookup.
  if (std::strchr(argv_[0], '/'))
    execve(argv_[0], argv_.data(), envp_.data());
  else
    execvpe(argv_[0], argv_.data(), envp_.data());
}

namespace {

// In the child: puts `fd` (or /dev/null) on `target`; false on failure.
bool place(int fd, int target, int flags) {
  if (fd < 0) {
    fd = open("/dev/null", flags | O_CLOEXEC);
    if (fd < 0) return false;
  }
  if (fd == target) return true;
  return dup2(fd, target) == target;
}

[[noreturn]] void failChild(int reportFd) {
  int error = errno;
  ssize_t ignored = write(reportFd, &error, sizeof error);
  (void)ignored;
  _exit(127);
}

}  // namespace

pid_t spawnChild(const ChildSpec& spec, std::string* error) {
  if (spec.args.empty()) {
    *error = "no program to run";
    return -1;
  }
  ExecArgs exec(spec.args, spec.environment);
  int report[2];
  // Close-on-exec is the success signal: a successful exec closes the child's write end, and the
  // parent's read returns 0.
  if (pipe2(report, O_CLOEXEC) != 0) {
    *error = std::string("pipe failed: ") + std::strerror(errno);
    return -1;
  }
  pid_t pid = fork();
  if (pid == 0) {
    close(report[0]);
    // Descriptors the child keeps are moved above 2 first, so that placing
    // one does not overwrite another.
    int in = spec.in >= 0 ? fcntl(spec.in, F_DUPFD_CLOEXEC, 3) : -1;
    int out = spec.out >= 0 ? fcntl(spec.out, F_DUPFD_CLOEXEC, 3) : -1;
    int err = spec.err >= 0 ? fcntl(spec.err, F_DUPFD_CLOEXEC, 3) : -1;
    if (spec.terminal >= 0) {
      int terminal = fcntl(spec.terminal, F_DUPFD_CLOEXEC, 3);
      // TIOCSCTTY needs a session leader, hence setsid first.
      if (setsid() < 0 || ioctl(terminal, TIOCSCTTY, 0) != 0) failChild(report[1]);
      if (in < 0) in = terminal;
      if (out < 0) out = terminal;
      if (err < 0) err = terminal;
    } else if (spec.newProcessGroup) {
      setpgid(0, 0);
    }
    if (!place(in, 0, O_RDONLY) || !place(out, 1, O_WRONLY) || !place(err, 2, O_WRONLY))
      failChild(report[1]);
    // The user id goes last: once it is 65534 the process may no longer change its groups.
    if (spec.asNobody && geteuid() == 0 &&
        (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0 || chdir("/") != 0))
      failChild(report[1]);
    if (!spec.folder.empty() && chdir(spec.folder.c_str()) != 0) failChild(report[1]);
    exec.exec();
    failChild(report[1]);
  }
  // Without this the parent's own write end would keep the read below from ever seeing the end of
  // the pipe.
  close(report[1]);
  if (pid < 0) {
    *error = std::string("fork failed: ") + std::strerror(errno);
    close(report[0]);
    return -1;
  }
  int childError = 0;
  ssize_t got;
  do {
    got = read(report[0], &childError, sizeof childError);
  } while (got < 0 && errno == EINTR);
  close(report[0]);
  if (got > 0) {
    waitpid(pid, nullptr, 0);
    *error = "cannot run " + spec.args[0] + ": " + std::strerror(childError);
    return -1;
  }
  return pid;
}

int waitChild(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return exitStatus(status);
}

bool childEnded(pid_t pid, int* status) {
  int raw = 0;
  if (waitpid(pid, &raw, WNOHANG) != pid) return false;
  *status = exitStatus(raw);
  return true;
}

int endChild(pid_t pid, int number, std::chrono::milliseconds grace) {
  // kill would take 0 or a negative pid as a process group, or as every process it may signal.
  if (pid <= 0) return -1;
  kill(pid, number);
  auto deadline = std::chrono::steady_clock::now() + grace;
  int status = -1;
  while (std::chrono::steady_clock::now() < deadline) {
    if (childEnded(pid, &status)) return status;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // A child that ended since the last poll keeps its pid until waitChild reaps it, and its own
  // status is returned.
  kill(pid, SIGKILL);
  return waitChild(pid);
}

}  // namespace support
