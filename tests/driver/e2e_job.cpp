// The end-to-end tests' job shell: the shell's side runs in a forked child
// and calls only async-signal-safe functions; the test's side reads its
// fixed-size reports.
#include "e2e_job.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace e2e {

namespace {

enum ReportKind : int { jobStarted, jobStopped, jobEnded, lineRead, shellFailed };

// Shorter than PIPE_BUF, so that each report is written in one piece.
struct Report {
  int kind;
  // The job's process id for jobStarted, the stop signal for jobStopped, the raw wait status for
  // jobEnded, errno for shellFailed and 0 for lineRead.
  int value;
  int length;
  // Not terminated when full, so the reader goes by length. With three 4-byte ints before it a
  // report is 252 bytes.
  char text[240];
};

void report(int fd, int kind, int value, const char* text = nullptr, int length = 0) {
  Report r{};
  r.kind = kind;
  r.value = value;
  r.length = length;
  if (text && length > 0) std::memcpy(r.text, text, static_cast<size_t>(length));
  ssize_t ignored = write(fd, &r, sizeof r);
  (void)ignored;
}

// The shell's side, in the forked child; never returns.
[[noreturn]] void runShell(const support::ExecArgs& exec, int master, int terminal, int err,
                           bool foreground, int commands, int reports) {
  close(master);
  signal(SIGTTOU, SIG_IGN);  // the shell sets the foreground group from anywhere
  signal(SIGTTIN, SIG_IGN);
  // Only a session leader without a terminal can take one as its controlling terminal, and
  // tcsetpgrp below depends on that.
  if (setsid() < 0 || ioctl(terminal, TIOCSCTTY, 0) != 0) {
    report(reports, shellFailed, errno);
    _exit(1);
  }
  for (int fd = 0; fd < 3; ++fd) dup2(terminal, fd);
  if (terminal > STDERR_FILENO) close(terminal);
  pid_t job = fork();
  if (job == 0) {
    setpgid(0, 0);
    // Must come before SIGTTOU is restored: the job is still in a background group here, and the
    // default action would stop it. Ignored signals would also outlive the exec.
    if (foreground) tcsetpgrp(STDIN_FILENO, getpid());
    signal(SIGTTOU, SIG_DFL);
    signal(SIGTTIN, SIG_DFL);
    if (err >= 0) {
      dup2(err, STDERR_FILENO);
      if (err > STDERR_FILENO) close(err);
    }
    close(commands);
    close(reports);
    exec.exec();
    _exit(127);
  }
  if (job < 0) {
    report(reports, shellFailed, errno);
    _exit(1);
  }
  // Both sides set the group, so that it is in place whichever runs first.
  setpgid(job, job);
  if (foreground) tcsetpgrp(STDIN_FILENO, job);
  report(reports, jobStarted, job);
  bool ended = false;
  for (;;) {
    // The 5 ms timeout sets how often the job's state is checked while no command comes.
    struct pollfd watched = {commands, POLLIN, 0};
    if (poll(&watched, 1, 5) > 0) {
      char command = 0;
      if (read(commands, &command, 1) != 1) {  // the test is done with us
        if (!ended) {
          kill(job, SIGKILL);
          waitpid(job, nullptr, 0);
        }
        _exit(0);
      }
      if (command == 'f' && !ended) {
        // The terminal is handed over before SIGCONT, or the job could wake in the background and
        // be stopped again on touching it.
        tcsetpgrp(STDIN_FILENO, job);
        kill(-job, SIGCONT);
      } else if (command == 'l') {
        char line[sizeof(Report{}.text)];
        struct pollfd typed = {STDIN_FILENO, POLLIN, 0};
        ssize_t got = poll(&typed, 1, 2000) > 0 ? read(STDIN_FILENO, line, sizeof line) : 0;
        report(reports, lineRead, 0, line, got > 0 ? static_cast<int>(got) : 0);
      }
    }
    if (ended) continue;
    int status = 0;
    if (waitpid(job, &status, WNOHANG | WUNTRACED) != job) continue;
    if (WIFSTOPPED(status)) {
      report(reports, jobStopped, WSTOPSIG(status));
    } else {
      ended = true;
      // Takes the terminal back, since a read from a background group would fail and 'l' is still
      // served after the job's end.
      tcsetpgrp(STDIN_FILENO, getpgrp());
      report(reports, jobEnded, status);
    }
  }
}

}  // namespace

pid_t JobShell::start(const support::ExecArgs& exec, int master, int terminal, int err,
                      bool foreground, std::string* error) {
  int commands[2], reports[2];
  // Close-on-exec keeps these ends out of programs started later; a stray copy of the command
  // pipe's write end would hide the end of file that tells the shell to quit.
  if (pipe2(commands, O_CLOEXEC) != 0 || pipe2(reports, O_CLOEXEC) != 0) {
    *error = "pipe failed";
    return -1;
  }
  shell_ = fork();
  if (shell_ == 0) {
    close(commands[1]);
    close(reports[0]);
    runShell(exec, master, terminal, err, foreground, commands[0], reports[1]);
  }
  close(commands[0]);
  close(reports[1]);
  commands_ = commands[1];
  reports_ = reports[0];
  if (shell_ < 0) {
    *error = std::string("fork failed: ") + std::strerror(errno);
    return -1;
  }
  readReports(5000);
  if (job_ < 0) *error = "the job shell did not start korvo";
  return job_;
}

JobShell::~JobShell() {
  if (commands_ >= 0) close(commands_);  // the shell kills a job still running, then ends
  if (shell_ > 0) support::endChild(shell_, SIGTERM, std::chrono::seconds(3));
  // Closed last, so that a report written while the shell winds down still has a reader and raises
  // no SIGPIPE.
  if (reports_ >= 0) close(reports_);
}

// Waits up to timeoutMs for the first report, then drains what is queued without waiting. A start,
// a typed line or a failure returns at once, leaving later reports for the next call.
void JobShell::readReports(int timeoutMs) {
  if (reports_ < 0) return;
  for (;;) {
    struct pollfd watched = {reports_, POLLIN, 0};
    if (poll(&watched, 1, timeoutMs) <= 0) return;
    Report r{};
    if (read(reports_, &r, sizeof r) != static_cast<ssize_t>(sizeof r)) {
      close(reports_);
      reports_ = -1;
      return;
    }
    switch (r.kind) {
      case jobStarted:
        job_ = r.value;
        return;
      case jobStopped:
        stoppedBy_ = r.value;
        break;
      case jobEnded:
        ended_ = true;
        status_ = support::exitStatus(r.value);
        break;
      case lineRead:
        line_.assign(r.text, static_cast<size_t>(r.length));
        lineRead_ = true;
        return;
      case shellFailed:
        return;
    }
    timeoutMs = 0;
  }
}

bool JobShell::bringToForeground() {
  char command = 'f';
  return commands_ >= 0 && write(commands_, &command, 1) == 1;
}

bool JobShell::ended(int* status) {
  readReports(0);
  if (ended_) *status = status_;
  return ended_;
}

int JobShell::stoppedBy() {
  readReports(0);
  return stoppedBy_;
}

std::string JobShell::readLine() {
  char command = 'l';
  lineRead_ = false;
  if (commands_ < 0 || write(commands_, &command, 1) != 1) return "";
  // Longer than the 2 s the shell waits for typing, after which it reports an empty line.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!lineRead_ && reports_ >= 0 && std::chrono::steady_clock::now() < deadline)
    readReports(100);
  return line_;
}

}  // namespace e2e
