// Test support for the Windows programs under Wine; see wine_run.h.
#include "wine_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

namespace wine {

std::string prefix() { return KORVO_WINE_PREFIX; }

Environment wineEnvironment() {
  return {{"WINEPREFIX", prefix()},
          {"WINEDEBUG", "-all"},
          {"WINEDLLOVERRIDES", "mscoree=;mshtml="},
          {"PULSE_LATENCY_MSEC", "100"}};
}

std::string windowsProgram(const std::string& relativePath) {
  return std::string(KORVO_WINDOWS_BUILD) + "/" + relativePath;
}

WineProcess::WineProcess(std::string program, std::vector<std::string> args, std::string folder,
                         Environment changes, Input input)
    : program_(std::move(program)),
      folder_(std::move(folder)),
      args_(std::move(args)),
      changes_(std::move(changes)),
      input_(input) {}

WineProcess::~WineProcess() {
  if (pid_ > 0 && !reaped_) support::endChild(pid_, SIGKILL, std::chrono::seconds(1));
  if (output_ >= 0 && !terminal_) close(output_);  // the terminal closes its own
  if (feed_ >= 0) close(feed_);
}

bool WineProcess::start(std::string* error) {
  support::ChildSpec spec;
  spec.args = {"wine", program_};
  spec.args.insert(spec.args.end(), args_.begin(), args_.end());
  spec.environment = wineEnvironment();
  for (const auto& [name, value] : changes_) spec.environment[name] = value;
  spec.folder = folder_;
  int inPipe[2] = {-1, -1}, outPipe[2] = {-1, -1};
  if (input_ == Input::Terminal) {
    terminal_ = std::make_unique<support::PseudoTerminal>();
    spec.terminal = terminal_->terminal();
    output_ = terminal_->master();
  } else {
    if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(inPipe, O_CLOEXEC) != 0) {
      *error = "pipe failed";
      return false;
    }
    spec.in = inPipe[0];
    spec.out = spec.err = outPipe[1];
    spec.newProcessGroup = true;
    output_ = outPipe[0];
    feed_ = inPipe[1];
  }
  pid_ = support::spawnChild(spec, error);
  if (terminal_) terminal_->closeTerminal();
  for (int fd : {inPipe[0], outPipe[1]})
    if (fd >= 0) close(fd);
  if (pid_ < 0) return false;
  fcntl(output_, F_SETFL, fcntl(output_, F_GETFL) | O_NONBLOCK);
  return true;
}

void WineProcess::drain(int timeoutMs) {
  pollfd watched{output_, POLLIN, 0};
  if (poll(&watched, 1, timeoutMs) <= 0) return;
  char chunk[4096];
  for (;;) {
    ssize_t got = read(output_, chunk, sizeof chunk);
    if (got <= 0) return;  // EAGAIN, or EIO once the terminal's other side is gone
    raw_.append(chunk, static_cast<size_t>(got));
  }
}

std::string WineProcess::shown() {
  drain(0);
  if (input_ == Input::Pipe) {
    std::string plain;
    for (size_t i = 0; i < raw_.size(); ++i)
      if (!(raw_[i] == '\r' && i + 1 < raw_.size() && raw_[i + 1] == '\n')) plain += raw_[i];
    return plain;
  }
  Screen screen;
  screen.feed(raw_);
  return screen.text();
}

bool WineProcess::waitForShown(const std::string& text, std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  for (;;) {
    if (shown().find(text) != std::string::npos) return true;
    if (Clock::now() >= deadline || !running()) return shown().find(text) != std::string::npos;
    drain(5);
  }
}

void WineProcess::type(const std::string& bytes) {
  int fd = input_ == Input::Terminal ? output_ : feed_;
  if (fd < 0) return;
  ssize_t ignored = write(fd, bytes.data(), bytes.size());
  (void)ignored;
}

void WineProcess::closeInput() {
  if (feed_ >= 0) close(feed_);
  feed_ = -1;
}

void WineProcess::sendSignal(int number) { kill(pid_, number); }

bool WineProcess::running() {
  if (reaped_) return false;
  int status = 0;
  if (waitpid(pid_, &status, WNOHANG) != pid_) return true;
  exitTime_ = Clock::now();
  reaped_ = true;
  status_ = support::exitStatus(status);
  return false;
}

int WineProcess::waitExit(std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  while (running()) {
    if (Clock::now() >= deadline) {
      support::endChild(pid_, SIGKILL, std::chrono::seconds(1));
      reaped_ = true;
      return -1;
    }
    drain(0);
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  drain(0);
  return status_;
}

}  // namespace wine
