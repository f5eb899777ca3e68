// Test support for the Windows programs under Wine; see wine_run.h.
#include "wine_run.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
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

std::string& Screen::row() {
  while (rows_.size() <= row_) rows_.emplace_back();
  std::string& r = rows_[row_];
  if (r.size() < column_) r.resize(column_, ' ');
  return r;
}

void Screen::put(char c) {
  switch (c) {
    case '\r': column_ = 0; return;
    case '\n': ++row_; return;
    case '\b': if (column_ > 0) --column_; return;
    case '\t': column_ = (column_ / 8 + 1) * 8; return;
    case '\a': return;
    default: break;
  }
  std::string& r = row();
  if (column_ < r.size()) r[column_] = c;
  else r.push_back(c);
  ++column_;
}

void Screen::control(char final, const std::string& parameters) {
  std::vector<size_t> numbers;
  bool privateMode = !parameters.empty() && parameters[0] == '?';
  size_t at = privateMode ? 1 : 0;
  while (at <= parameters.size()) {
    size_t end = parameters.find(';', at);
    if (end == std::string::npos) end = parameters.size();
    numbers.push_back(end > at ? std::strtoul(parameters.substr(at, end - at).c_str(), nullptr, 10) : 0);
    at = end + 1;
  }
  if (privateMode) return;  // cursor visibility, screen modes
  size_t n = numbers.empty() || numbers[0] == 0 ? 1 : numbers[0];
  switch (final) {
    case 'C': column_ += n; break;
    case 'D': column_ = column_ > n ? column_ - n : 0; break;
    case 'A': row_ = row_ > n ? row_ - n : 0; break;
    case 'B': row_ += n; break;
    case 'G': column_ = n - 1; break;
    case 'H': case 'f':
      row_ = n - 1;
      column_ = numbers.size() > 1 && numbers[1] > 0 ? numbers[1] - 1 : 0;
      break;
    case 'K': {
      size_t mode = numbers.empty() ? 0 : numbers[0];
      std::string& r = row();
      if (mode == 0) r.resize(column_);
      else if (mode == 2) r.clear();
      else for (size_t i = 0; i <= column_ && i < r.size(); ++i) r[i] = ' ';
      break;
    }
    case 'X': {
      std::string& r = row();
      for (size_t i = column_; i < column_ + n && i < r.size(); ++i) r[i] = ' ';
      break;
    }
    case 'J':
      if (!numbers.empty() && numbers[0] == 2) rows_.assign(rows_.size(), "");
      else {
        row().resize(column_);
        for (size_t i = row_ + 1; i < rows_.size(); ++i) rows_[i].clear();
      }
      break;
    default: break;  // colours and the rest change nothing shown
  }
}

void Screen::feed(const std::string& bytes) {
  for (char c : bytes) {
    if (pending_.empty()) {
      if (c == '\x1b') pending_ = c;
      else put(c);
      continue;
    }
    pending_ += c;
    if (pending_.size() == 2) {
      if (c != '[' && c != ']') pending_.clear();  // a two-byte escape
      continue;
    }
    if (pending_[1] == ']') {  // a title, up to BEL or ST
      if (c == '\a' || (c == '\\' && pending_[pending_.size() - 2] == '\x1b')) pending_.clear();
      continue;
    }
    if (c >= 0x40 && c <= 0x7e) {
      control(c, pending_.substr(2, pending_.size() - 3));
      pending_.clear();
    }
  }
}

std::string Screen::text() const {
  std::string out;
  for (size_t i = 0; i <= row_; ++i) {
    std::string r = i < rows_.size() ? rows_[i] : "";
    r.erase(r.find_last_not_of(' ') + 1);
    out += r;
    if (i < row_) out += '\n';
  }
  return out;
}

std::string asShown(const std::string& text) {
  Screen screen;
  std::string lines;
  for (char c : text) {
    if (c == '\n') lines += "\r\n";
    else lines += c;
  }
  screen.feed(lines);
  return screen.text();
}

WineProcess::WineProcess(std::string program, std::vector<std::string> args, std::string folder,
                         Environment changes, Input input)
    : program_(std::move(program)), folder_(std::move(folder)), args_(std::move(args)),
      changes_(std::move(changes)), input_(input) {}

WineProcess::~WineProcess() {
  if (pid_ > 0 && !reaped_) support::endChild(pid_, SIGKILL, std::chrono::seconds(1));
  if (output_ >= 0) close(output_);
  if (feed_ >= 0) close(feed_);
}

bool WineProcess::start(std::string* error) {
  std::vector<std::string> args{"wine", program_};
  args.insert(args.end(), args_.begin(), args_.end());
  Environment changes = wineEnvironment();
  for (const auto& [name, value] : changes_) changes[name] = value;
  support::ExecArgs exec(args, changes);

  int inPipe[2] = {-1, -1}, outPipe[2] = {-1, -1};
  if (input_ == Input::Terminal) {
    pid_ = forkpty(&output_, nullptr, nullptr, nullptr);
  } else {
    if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(inPipe, O_CLOEXEC) != 0) {
      *error = "pipe failed";
      return false;
    }
    pid_ = fork();
  }
  if (pid_ < 0) {
    *error = std::string("fork failed: ") + std::strerror(errno);
    return false;
  }
  if (pid_ == 0) {
    if (input_ == Input::Pipe) {
      dup2(inPipe[0], 0);
      dup2(outPipe[1], 1);
      dup2(outPipe[1], 2);
      setpgid(0, 0);
    }
    if (chdir(folder_.c_str()) != 0) _exit(126);
    exec.exec();
    _exit(127);
  }
  if (input_ == Input::Pipe) {
    close(inPipe[0]);
    close(outPipe[1]);
    output_ = outPipe[0];
    feed_ = inPipe[1];
  }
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
