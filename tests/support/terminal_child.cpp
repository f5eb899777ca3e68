// A child process watched through its terminal; see terminal_child.h.
#include "terminal_child.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace support {

// Runs a child on a new pseudo-terminal or on pipes and gathers what it writes. start sets up the
// descriptors, launches the child and leaves the read side non-blocking, which drain relies on;
// raw, plain and waitExit pull output through drain into raw_. running is where the end is
// noticed, and reaped_ then stops later checks and the kill on destruction. A derived class's kill
// is out of reach in this destructor, so one that ends its child another way must do that and call
// forget first.
TerminalChild::~TerminalChild() {
  if (pid_ > 0 && !reaped_) endChild(pid_, SIGKILL, std::chrono::seconds(1));
  if (master_ >= 0) close(master_);
  if (input_ >= 0) close(input_);
}

pid_t TerminalChild::launch(const ChildSpec& spec, int, std::string* error) {
  return spawnChild(spec, error);
}

bool TerminalChild::ended(int* status) { return childEnded(pid_, status); }

void TerminalChild::kill() { endChild(pid_, SIGKILL, std::chrono::seconds(1)); }

bool TerminalChild::start(ChildSpec spec, const Terminal& terminal, std::string* error) {
  onTerminal_ = terminal.input == ChildInput::Terminal;
  int inPipe[2] = {-1, -1}, outPipe[2] = {-1, -1}, slave = -1;
  if (onTerminal_) {
    winsize size{};
    size.ws_col = static_cast<unsigned short>(terminal.columns);
    size.ws_row = static_cast<unsigned short>(terminal.rows);
    // With columns 0 no size is passed, so rows is ignored too.
    if (openpty(&master_, &slave, nullptr, nullptr, terminal.columns > 0 ? &size : nullptr) != 0) {
      *error = std::string("openpty failed: ") + std::strerror(errno);
      return false;
    }
    fcntl(master_, F_SETFD, FD_CLOEXEC);
    fcntl(slave, F_SETFD, FD_CLOEXEC);
    spec.terminal = slave;
  } else {
    if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(inPipe, O_CLOEXEC) != 0) {
      *error = std::string("pipe failed: ") + std::strerror(errno);
      for (int fd : {outPipe[0], outPipe[1]})
        if (fd >= 0) close(fd);
      return false;
    }
    spec.in = terminal.input == ChildInput::Pipe ? inPipe[0] : -1;
    spec.out = outPipe[1];
    if (spec.err < 0) spec.err = outPipe[1];
    spec.newProcessGroup = true;
    master_ = outPipe[0];
    input_ = inPipe[1];
  }
  pid_ = launch(spec, slave, error);
  // The child has its own copies by now. While the test kept these open, a read on master_ would
  // never report that the child's side had closed.
  for (int fd : {slave, inPipe[0], outPipe[1]})
    if (fd >= 0) close(fd);
  if (pid_ < 0) return false;
  if (onTerminal_ && !terminal.typedAhead.empty()) type(terminal.typedAhead);
  fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
  return true;
}

// poll waits for the first bytes only; the loop then empties the descriptor, 10000 waiting bytes
// taking at least three reads, until the non-blocking read finds nothing.
void TerminalChild::drain(int timeoutMs) {
  pollfd watched{master_, POLLIN, 0};
  if (poll(&watched, 1, timeoutMs) <= 0) return;
  char chunk[4096];
  for (;;) {
    ssize_t got = read(master_, chunk, sizeof chunk);
    if (got <= 0) return;  // EAGAIN, or EIO once the terminal's other side is gone
    raw_.append(chunk, static_cast<size_t>(got));
  }
}

const std::string& TerminalChild::raw() {
  drain(0);
  return raw_;
}

// Only the '\r' directly before a '\n' goes: "a\r\r\nb" becomes "a\r\nb", and a lone '\r' stays.
std::string TerminalChild::plain() {
  drain(0);
  std::string plain;
  for (size_t i = 0; i < raw_.size(); ++i) {
    if (raw_[i] == '\r' && i + 1 < raw_.size() && raw_[i + 1] == '\n') continue;
    plain += raw_[i];
  }
  return plain;
}

void TerminalChild::type(const std::string& bytes) {
  int fd = onTerminal_ ? master_ : input_;
  if (fd < 0) return;
  ssize_t ignored = write(fd, bytes.data(), bytes.size());
  (void)ignored;
}

void TerminalChild::closeInput() {
  if (input_ >= 0) close(input_);
  input_ = -1;
}

void TerminalChild::sendSignal(int number) { ::kill(pid_, number); }

// Once ended has said yes it is not asked again and its status is kept. exitTime_ is when the end
// was noticed, which may be later than the end itself.
bool TerminalChild::running() {
  if (reaped_) return false;
  if (!ended(&status_)) return true;
  exitTime_ = Clock::now();
  reaped_ = true;
  return false;
}

int TerminalChild::waitExit(std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  while (running()) {
    if (Clock::now() >= deadline) {
      kill();
      // status_ is still -1, so a later waitExit returns -1 at once.
      reaped_ = true;
      return -1;
    }
    // Keeps a child that writes a lot from blocking on a full pipe or terminal and so missing the
    // deadline.
    drain(0);
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  drain(0);
  return status_;
}

bool TerminalChild::terminalSettings(struct termios* settings) const {
  return onTerminal_ && tcgetattr(master_, settings) == 0;
}

bool TerminalChild::resizeTerminal(int columns, int rows) {
  winsize size{};
  size.ws_col = static_cast<unsigned short>(columns);
  size.ws_row = static_cast<unsigned short>(rows);
  return onTerminal_ && ioctl(master_, TIOCSWINSZ, &size) == 0;
}

}  // namespace support
