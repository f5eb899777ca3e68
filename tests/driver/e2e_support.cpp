// The end-to-end test harness: child processes started with exec and a
// prepared environment, watched through their output, ended on every path.
#include "e2e_support.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "e2e_job.h"

// Runs a sound server, a recorder and korvo as child processes and learns their state from
// outside: through files they write, a socket, /proc and korvo's terminal output. A PulseServer
// has to be started first, because its clientEnvironment() is what points the recorder and korvo
// at its socket. Both helpers keep their pid in pid_, where -1 means that nothing runs.
// startPlaying joins the pieces: it starts korvo, waits for its text, then for SDL's playback
// thread in the thread list, and starts over when the server refused the connection.
extern char** environ;

namespace e2e {

// Every path lies inside the test's folder, so tests with different folders share no server,
// configuration or runtime state. The configuration is written once: a later call for the same
// folder finds the file and leaves it alone, as clients may be reading it.
Environment audioEnvironment(const TempFolder& folder, const std::string& server) {
  std::string config = folder.path("client.conf");
  if (access(config.c_str(), F_OK) != 0) {
    std::ofstream out(config);
    out << "autospawn = no\n";
  }
  std::filesystem::create_directories(folder.path("run"));
  return {{"SDL_AUDIODRIVER", "pulse"},
          {"PULSE_SERVER", server},
          {"PULSE_CLIENTCONFIG", config},
          {"PULSE_RUNTIME_PATH", folder.path("run")},
          {"XDG_RUNTIME_DIR", folder.path("run")},
          {"HOME", folder.root()},
          {"PULSE_STATE_PATH", folder.path("state")}};
}

namespace {

// Runs a program in a process group of its own, with its output to the
// file `outPath` and its standard error to `logPath`; the child's pid or -1.
pid_t spawn(const std::vector<std::string>& args, const Environment& changes,
            const std::string& outPath, const std::string& logPath) {
  // O_TRUNC gives a restarted program an empty file, so sample counts and error texts do not
  // include an earlier run.
  int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  pid_t pid = -1;
  // If either file cannot be opened nothing is started and the pid stays -1, which the callers
  // report as a failed start. The parent's two descriptors are closed on both paths.
  if (out >= 0 && log >= 0) {
    support::ChildSpec spec;
    spec.args = args;
    spec.environment = changes;
    spec.out = out;
    spec.err = log;
    spec.newProcessGroup = true;
    std::string ignored;
    pid = support::spawnChild(spec, &ignored);
  }
  if (out >= 0) close(out);
  if (log >= 0) close(log);
  return pid;
}

using support::endChild;

// Connecting tells more than looking for the socket file: the file can exist while nobody listens
// on it, and then connect fails.
bool acceptsConnections(const std::string& socketPath) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Copying one byte less than the array holds leaves the last zero of the cleared address as
  // terminator.
  std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return ok;
}

}  // namespace

// The folder is kept by reference and must outlive the server.
PulseServer::PulseServer(const TempFolder& folder, Priority priority)
    : folder_(folder), socket_(folder.path("native")), priority_(priority) {}

// Scheduling policy belongs to a thread, not to the process, so each entry of the task directory
// is asked. If the directory cannot be read the loop has no rounds and the answer is false.
bool PulseServer::realTime() const {
  if (pid_ <= 0) return false;
  std::error_code ignored;
  for (const auto& task :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid_) + "/task", ignored)) {
    int policy = sched_getscheduler(static_cast<pid_t>(std::atoi(task.path().filename().c_str())));
    // A thread may end between being listed and being asked; it is passed over.
    if (policy < 0) continue;
    // The kernel can report the reset-on-fork flag together with the policy. Without clearing it,
    // SCHED_RR with the flag set would not equal SCHED_RR.
    policy &= ~SCHED_RESET_ON_FORK;
    if (policy == SCHED_FIFO || policy == SCHED_RR) return true;
  }
  return false;
}

PulseServer::~PulseServer() { stop(); }

bool PulseServer::start(std::string* error) {
  std::string config = folder_.path("server.pa");
  {
    std::ofstream out(config);
    // The sink has the same rate, channel count and sample format that MonitorRecorder asks parec
    // for, so recording needs no conversion and samples can be compared exactly.
    out << "load-module module-native-protocol-unix socket=" << socket_ << " auth-anonymous=1\n"
        << "load-module module-null-sink sink_name=korvo_test rate=44100 channels=1 "
           "format=s16le\n"
        << "set-default-sink korvo_test\n";
  }
  Environment env = audioEnvironment(folder_, "");
  env.erase("SDL_AUDIODRIVER");
  env["PULSE_SERVER"] = "";
  std::string log = folder_.path("pulse.log");
  bool desktop = priority_ == Priority::Desktop;
  // With --daemonize=no the server stays the direct child, so pid_ is the process that waitpid and
  // stop() deal with. The idle time of -1 keeps it from leaving while no client is connected.
  pid_ = spawn({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit",
                "--use-pid-file=no", desktop ? "--high-priority=yes" : "--high-priority=no",
                desktop ? "--realtime=yes" : "--realtime=no", "--log-target=stderr", "-F", config},
               env, "/dev/null", log);
  if (pid_ < 0) {
    *error = "cannot start pulseaudio";
    return false;
  }
  auto deadline = Clock::now() + std::chrono::seconds(15);
  while (Clock::now() < deadline) {
    // An early end is noticed here rather than after the full 15 seconds. waitpid has then reaped
    // the child, so pid_ is cleared at once: the number may be given to another process.
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      auto text = readFile(log);
      *error = "pulseaudio ended at start: " + std::string(text.begin(), text.end());
      return false;
    }
    if (acceptsConnections(socket_)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  *error = "pulseaudio did not open its socket in time";
  // The server is still running at this point and must not be left behind after a failed start.
  stop();
  return false;
}

void PulseServer::stop() {
  endChild(pid_, SIGTERM, std::chrono::seconds(5));
  pid_ = -1;
}

MonitorRecorder::MonitorRecorder(const PulseServer& server, std::string path)
    : server_(server), path_(std::move(path)) {}

MonitorRecorder::~MonitorRecorder() { stop(); }

bool MonitorRecorder::start(std::string* error) {
  // Returns once parec is started, not once it records. A caller that needs sound polls
  // samplesSoFar().
  pid_ = spawn({"parec", "-d", "korvo_test.monitor", "--format=s16le", "--rate=44100",
                "--channels=1", "--raw", "--latency-msec=20"},
               server_.clientEnvironment(), path_, path_ + ".log");
  if (pid_ < 0) {
    *error = "cannot start parec";
    return false;
  }
  // The policy the server gives its own threads; parec's threads, made
  // later, inherit it. Where it is not allowed the recorder stays as it is.
  if (server_.priority() == Priority::Desktop) {
    sched_param param{};
    param.sched_priority = 4;
    realTime_ = sched_setscheduler(pid_, SCHED_RR, &param) == 0;
  }
  return true;
}

void MonitorRecorder::stop() {
  endChild(pid_, SIGINT, std::chrono::seconds(3));
  pid_ = -1;
}

// Two bytes make a sample, and a half-written one at the end is not counted: 7 bytes give 3
// samples. A file that does not exist yet counts as 0.
size_t MonitorRecorder::samplesSoFar() const {
  struct stat info {};
  if (stat(path_.c_str(), &info) != 0) return 0;
  return static_cast<size_t>(info.st_size) / 2;
}

// Returns fewer than `count` samples when the file holds fewer: asking for 100 from a file of 7
// bytes gives 3.
std::vector<int16_t> MonitorRecorder::samples(size_t count) const {
  if (count == 0) return {};
  std::vector<uint8_t> bytes = readFile(path_);
  count = std::min(count, bytes.size() / 2);
  std::vector<int16_t> out(count);
  if (count > 0) std::memcpy(out.data(), bytes.data(), count * 2);
  return out;
}

KorvoProcess::KorvoProcess(Options options) : options_(std::move(options)) {}

// A job has to be ended here: once the base destructor runs, virtual calls no longer reach the
// overrides that go through shell_.
KorvoProcess::~KorvoProcess() {
  if (!shell_) return;
  shell_.reset();  // ends a job still running
  forget();
}

const char* const korvoBinary = KORVO_BINARY;
const char* const lsanSuppressions = KORVO_LSAN_SUPPRESSIONS;

std::string leakCheckOptions(const std::string& suppressions) {
  // Quoted: the sanitizers split their options at blanks and colons.
  return "suppressions='" + suppressions + "':print_suppressions=0";
}

bool KorvoProcess::start(std::string* error) {
  support::ChildSpec spec;
  spec.args = {options_.program.empty() ? korvoBinary : options_.program};
  spec.args.insert(spec.args.end(), options_.args.begin(), options_.args.end());
  // In a sanitizer build the leak checker covers korvo, but not the sound
  // server's client library inside it.
  spec.environment = options_.environment;
  // emplace keeps an LSAN_OPTIONS the caller has put into the environment, so a test can bring its
  // own suppressions.
  spec.environment.emplace("LSAN_OPTIONS", leakCheckOptions(lsanSuppressions));
  spec.asNobody = options_.asNobody;
  int err = -1;
  if (!options_.stderrPath.empty()) {
    err = open(options_.stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    spec.err = err;
  }
  // The shell must exist before the base class starts the child, as launch() decides by shell_
  // which way to go. Without a terminal a job option has no effect.
  if (options_.job != Job::Alone && options_.input == Input::Terminal)
    shell_ = std::make_unique<JobShell>();
  bool started = TerminalChild::start(
      spec, {options_.input, options_.columns, options_.rows, options_.typedAhead}, error);
  if (err >= 0) close(err);
  return started;
}

pid_t KorvoProcess::launch(const support::ChildSpec& spec, int terminal, std::string* error) {
  if (!shell_) return TerminalChild::launch(spec, terminal, error);
  return shell_->start(support::ExecArgs(spec.args, spec.environment), master(), terminal, spec.err,
                       options_.job == Job::Foreground, error);
}

// A process can wait for its own children alone. A job is started by the job shell, so its end and
// status are asked from there.
bool KorvoProcess::ended(int* status) {
  return shell_ ? shell_->ended(status) : TerminalChild::ended(status);
}

void KorvoProcess::kill() {
  if (!shell_) return TerminalChild::kill();
  sendSignal(SIGKILL);
  // SIGKILL takes effect with a delay, so the end is awaited, but for one second at most.
  for (auto end = Clock::now() + std::chrono::seconds(1); running() && Clock::now() < end;)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// The whole output is searched each time, so text that came earlier, or in several pieces, is
// found too.
bool KorvoProcess::waitForOutput(const std::string& text, std::chrono::milliseconds timeout) {
  return waitUntil([&] { return plain().find(text) != std::string::npos; }, timeout);
}

bool KorvoProcess::bringToForeground() { return shell_ && shell_->bringToForeground(); }

int KorvoProcess::stoppedBy() { return shell_ ? shell_->stoppedBy() : 0; }

// The line break is typed before the read, as it completes the line the shell waits for. Bytes
// korvo left unread would stand in front of it.
std::string KorvoProcess::lineTheShellReads() {
  if (!shell_) return "";
  typeKey("\n");
  return shell_->readLine();
}

// If no pseudo-terminal can be opened the settings come back all zero.
termios freshTerminalSettings() {
  int master = -1, slave = -1;
  termios settings{};
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) == 0) {
    tcgetattr(master, &settings);
    close(slave);
    close(master);
  }
  return settings;
}

// Compares the four flag words and the control characters one by one; line speeds are not
// compared.
bool sameTerminalSettings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

KobModule testSong() {
  KobModule song;
  song.flags = 0x03;  // speed 3, 50 ticks per second
  song.hasDescription = true;
  song.description = "e2e song \x1b[2J\tcleared";
  KobInstrument organ;
  organ.number = 1;
  organ.data = {0x01, 0x02, 0x04, 0x18, 0xF4, 0xF3, 0x35, 0x25, 0x06, 0x00, 0x00};
  song.instruments = {organ};
  KobPattern pattern;
  for (uint8_t line = 0; line < 64; line += 4) {
    KobLine stored{line, {}};
    stored.events.push_back({0, static_cast<uint8_t>(1 + line / 4 % 12), 4, 1, 0, 0});
    if (line % 8 == 0) stored.events.push_back({1, static_cast<uint8_t>(1 + line % 7), 3, 1, 0, 0});
    if (line % 16 == 8)
      stored.events.push_back({2, 15, 0, 0, 0, 0});  // key off
    else
      stored.events.push_back({2, 8, 5, 1, 0, 0});
    pattern.lines.push_back(stored);
  }
  song.orders = {0};
  song.patterns = {pattern};
  return song;
}

// Belongs to the description in testSong(): the escape character appears as '?', while the tab is
// kept. The two must be changed together.
const char* const songDescriptionLine = "Description: e2e song ?[2J\tcleared \n";
const char* const nowPlaying = "Now playing, press any key to exit!\n";
const char* const pressAnyKey = "    Press any key!\n";

static double cpuOfStatFile(const std::string& path) {
  std::ifstream in(path);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The name stands in parentheses and may itself contain blanks or parentheses, so the last ')'
  // marks its end.
  size_t close = text.rfind(')');
  if (close == std::string::npos) return -1;
  // Fields after the name: state is field 3; utime and stime are 14 and 15.
  std::vector<std::string> fields;
  // Skipping ") " makes fields[0] field 3, so field n is at n - 3: utime (14) is fields[11] and
  // stime (15) is fields[12]. Hence at least 13 entries are needed.
  size_t at = close + 2;
  while (at < text.size()) {
    size_t space = text.find(' ', at);
    if (space == std::string::npos) space = text.size();
    fields.push_back(text.substr(at, space - at));
    at = space + 1;
  }
  if (fields.size() < 13) return -1;
  double ticks = std::stod(fields[11]) + std::stod(fields[12]);
  // With 100 ticks per second, 250 ticks are 2.5 seconds.
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double cpuSeconds(pid_t pid) { return cpuOfStatFile("/proc/" + std::to_string(pid) + "/stat"); }

std::map<std::string, ThreadRun> threadRuns(pid_t pid) {
  std::map<std::string, ThreadRun> threads;
  std::error_code ignored;
  for (const auto& task :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ignored)) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    std::ifstream schedstat(task.path() / "schedstat");
    double nanoseconds = 0, waited = 0;
    long runs = 0;
    schedstat >> nanoseconds >> waited >> runs;
    // The thread id in the key keeps threads of the same name apart. If a thread ends before its
    // files are read, its numbers stay 0.
    threads[name + "/" + task.path().filename().string()] = {nanoseconds / 1e9, runs};
  }
  return threads;
}

bool turnedAway(const std::string& output) {
  return output.find(": no sound device (audio init: ") != std::string::npos;
}

// Keys have the form "name/id", so the name is matched as a prefix; rfind from position 0 tests
// the start of the key and nothing further on.
bool soundDeviceOpen(pid_t pid) {
  for (const auto& [name, run] : threadRuns(pid))
    if (name.rfind("SDLAudioP", 0) == 0) return true;
  return false;
}

// The korvo returned may already have ended by itself after showing `played`, so callers should
// not take it for running.
std::unique_ptr<KorvoProcess> startPlaying(const KorvoProcess::Options& options,
                                           const std::string& played, std::string* error) {
  using namespace std::chrono_literals;
  for (int attempt = 1;; ++attempt) {
    auto korvo = std::make_unique<KorvoProcess>(options);
    if (!korvo->start(error)) return nullptr;
    // korvo shows its first lines before it opens the device, so a start
    // is known to have got past the server once SDL's playback thread runs,
    // or once korvo has ended without being turned away.
    auto deadline = Clock::now() + 10s;
    bool shown = false;
    while (Clock::now() < deadline && korvo->running()) {
      if (!shown) {
        // The short wait lets the outer loop check often whether korvo has ended.
        shown = korvo->waitForOutput(played, 20ms);
      } else if (soundDeviceOpen(korvo->pid())) {
        return korvo;
      } else {
        std::this_thread::sleep_for(5ms);
      }
    }
    std::string output = korvo->output();
    bool away = turnedAway(output);
    if (!away && output.find(played) != std::string::npos) return korvo;
    // Being turned away is the one failure worth another try, and the third such start gives up.
    // Other failures are reported at once, with korvo's output.
    if (!away || attempt == 3) {
      *error = "korvo did not start playing: " + output;
      return nullptr;
    }
    std::printf("the sound server turned korvo away; starting it again\n");
  }
}

}  // namespace e2e
