// A job shell for the end-to-end tests: korvo started as a job of a terminal
// session, the way an interactive shell runs `korvo song.kob` or
// `korvo song.kob &`, with `fg` and the shell's next line on request.
#pragma once

#include <sys/types.h>

#include <string>

#include "child_process.h"

namespace e2e {

/*
** The shell is a child process of the test that leads a new session with the
** pseudo-terminal as its controlling terminal; korvo is its child, in a
** process group of its own, so that the group is not orphaned and job
** control acts on it as on any job (a background read or mode change stops
** it with SIGTTIN or SIGTTOU). The shell reports korvo's pid, its stops and
** its end through a pipe; when korvo has ended the shell takes the terminal's
** foreground back, as a shell does.
*/
class JobShell {
 public:
  JobShell() = default;
  ~JobShell();  // kills a job still running, then ends the shell
  JobShell(const JobShell&) = delete;
  JobShell& operator=(const JobShell&) = delete;

  // Starts the shell on the slave side `terminal` of the pseudo-terminal
  // whose master side (`master`, the test's) it closes, and korvo (`exec`)
  // as its job, with standard error to `err` when that is not -1; korvo's
  // pid, or -1 with `error` set.
  pid_t start(const support::ExecArgs& exec, int master, int terminal, int err, bool foreground,
              std::string* error);
  // `fg`: the job's group becomes the terminal's foreground and gets SIGCONT.
  bool bringToForeground();
  // True once the job has ended, with its exit status; never blocks.
  bool ended(int* status);
  // The signal that stopped the job, if one did since the start (0: none).
  int stoppedBy();
  // After the job's end: the shell reads one line from the terminal (which
  // the caller has typed the line break of); the bytes it got.
  std::string readLine();

 private:
  void readReports(int timeoutMs);
  pid_t shell_ = -1;
  pid_t job_ = -1;
  int commands_ = -1;  // write end: one byte a command
  int reports_ = -1;   // read end of the shell's reports
  bool ended_ = false;
  int status_ = -1;
  int stoppedBy_ = 0;
  std::string line_;
  bool lineRead_ = false;
};

}  // namespace e2e
