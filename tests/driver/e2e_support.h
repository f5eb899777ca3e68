// What the end-to-end tests of korvo run it with: a private PulseAudio server
// with a null sink, a recorder of that sink's monitor, and korvo itself under
// a pseudo-terminal (or with plain standard input), watched from outside.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <string>
#include <vector>

#include "child_process.h"
#include "kobbuild.h"
#include "temp_files.h"
#include "terminal_child.h"

namespace e2e {

using Clock = std::chrono::steady_clock;
using support::Environment;
using support::readFile;
using support::TempFolder;
using support::writeFile;

// Where the audio clients of a test look for their server; none is ever
// started on their behalf.
Environment audioEnvironment(const TempFolder& folder, const std::string& server);

/*
** A PulseAudio server on a private socket with one null sink, "korvo_test",
** at 44100 Hz mono s16le: a client stream of that format reaches the sink's
** monitor sample for sample. Stopped (and, if need be, killed) on
** destruction. At Priority::Desktop the server and the recorders of its
** monitor run the way a desktop runs its sound server: at high priority,
** with real-time threads where the system allows them, so that a loaded
** machine starves korvo before its sound server.
*/
enum class Priority { Normal, Desktop };

class PulseServer {
 public:
  explicit PulseServer(const TempFolder& folder, Priority priority = Priority::Normal);
  ~PulseServer();
  bool start(std::string* error);
  void stop();
  std::string address() const { return "unix:" + socket_; }
  Environment clientEnvironment() const { return audioEnvironment(folder_, address()); }
  Priority priority() const { return priority_; }
  pid_t pid() const { return pid_; }
  // Whether a thread of the running server has a real-time policy.
  bool realTime() const;

 private:
  const TempFolder& folder_;
  std::string socket_;
  Priority priority_;
  pid_t pid_ = -1;
};

// parec on the null sink's monitor, writing raw samples to a file.
class MonitorRecorder {
 public:
  MonitorRecorder(const PulseServer& server, std::string path);
  ~MonitorRecorder();
  bool start(std::string* error);
  void stop();
  // Whether the recorder got the real-time policy of a Desktop server's.
  bool realTime() const { return realTime_; }
  size_t samplesSoFar() const;  // whole samples in the file now
  std::vector<int16_t> samples(size_t count) const;

 private:
  const PulseServer& server_;
  std::string path_;
  pid_t pid_ = -1;
  bool realTime_ = false;
};

using Input = support::ChildInput;

// How korvo is started on its terminal. Alone: as the session leader of a
// new pseudo-terminal. As a foreground or background job: by a small job
// shell that leads the terminal's session, as an interactive shell does
// (see JobShell).
enum class Job { Alone, Foreground, Background };

class JobShell;

// The korvo of this build, and the leak checker's suppressions for it.
extern const char* const korvoBinary;
extern const char* const lsanSuppressions;
// LSAN_OPTIONS for a korvo run with the given suppressions file.
std::string leakCheckOptions(const std::string& suppressions);

// korvo with the given arguments, its standard input and output on a new
// pseudo-terminal (or input from /dev/null or a pipe, output on a pipe).
class KorvoProcess : public support::TerminalChild {
 public:
  struct Options {
    Options(std::vector<std::string> arguments = {}, Environment changes = {},
            Input from = Input::Terminal)
        : args(std::move(arguments)), environment(std::move(changes)), input(from) {}
    std::vector<std::string> args;
    Environment environment;
    std::string program;  // empty: the korvo of this build
    Input input = Input::Terminal;
    std::string stderrPath;  // empty: standard error goes with the output
    std::string typedAhead;  // written to the terminal before korvo starts
    bool asNobody = false;   // when run by root: as nobody (permission tests)
    Job job = Job::Alone;    // with Input::Terminal
    int columns = 0;         // the terminal's size; 0: it tells none
    int rows = 0;
  };
  explicit KorvoProcess(Options options);
  ~KorvoProcess() override;

  bool start(std::string* error);
  // Reads output until it contains `text` or the timeout ends.
  bool waitForOutput(const std::string& text, std::chrono::milliseconds timeout);
  // All output so far, with the terminal's "\r\n" turned back into "\n".
  std::string output() { return plain(); }
  void pressKey(char key = 'q') { type(std::string(1, key)); }
  // Writes the bytes of one key press (an escape sequence, say) at once.
  void typeKey(const std::string& bytes) { type(bytes); }

  // For a job: brings it to the foreground, as `fg` does.
  bool bringToForeground();
  // For a job: the signal that stopped korvo, if one did (0: none).
  int stoppedBy();
  // For a job that has ended: a line break is typed on the terminal and the
  // job shell reads one line, as the shell would after korvo ends; the
  // bytes it read, line break included ("\n" alone when korvo left nothing).
  std::string lineTheShellReads();

 private:
  // A job is started, watched and killed through its job shell.
  pid_t launch(const support::ChildSpec& spec, int terminal, std::string* error) override;
  bool ended(int* status) override;
  void kill() override;
  Options options_;
  std::unique_ptr<JobShell> shell_;
};

// A pseudo-terminal's settings before any program has changed them.
termios freshTerminalSettings();
bool sameTerminalSettings(const termios& a, const termios& b);

// Seconds of processor time (user and system) the process has used so far.
double cpuSeconds(pid_t pid);
// Each thread of the process, by name and id: its time on a core, from the
// scheduler's own count (exact, where the stat files count in ticks), and how
// often it was put on one (a thread woken from a sleep counts once).
struct ThreadRun {
  double seconds = 0;
  long runs = 0;
};
std::map<std::string, ThreadRun> threadRuns(pid_t pid);

/*
** The private sound server now and then refuses a new client outright
** (about one start in a hundred, right after another client has left).
** korvo then ends with the line "korvo: cannot play ...: no sound device
** (audio init: ...)", SDL having failed to set up the connection; that is
** what turnedAway finds in its output.
*/
bool turnedAway(const std::string& output);
// Whether SDL's playback thread runs in the process: its device is open.
bool soundDeviceOpen(pid_t pid);

/*
** Starts korvo and waits until it shows `played` and its sound device is
** open (or it has ended by itself). A start the server turned away is tried
** again, at most twice, and the test's output says so. Null, with *error
** set, when korvo did not start playing.
*/
std::unique_ptr<KorvoProcess> startPlaying(const KorvoProcess::Options& options,
                                           const std::string& played, std::string* error);

// A short looping song on three channels whose description tries to send an
// escape sequence to the terminal, and the line korvo shows for it.
KobModule testSong();
extern const char* const songDescriptionLine;
extern const char* const nowPlaying;
extern const char* const pressAnyKey;

}  // namespace e2e
