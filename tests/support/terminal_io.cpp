// Pseudo-terminals and reading with a time limit, for the tests.
#include "terminal_io.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <stdexcept>

namespace support {

// Opens both sides of a pseudo-terminal, and collects output from a descriptor until a text, the
// end or a time limit. The program's side can be opened only after grantpt and unlockpt on the
// master. A test that wants readUntil to see the end calls closeTerminal first, since the master
// reports it only when no copy of the other side is open.
PseudoTerminal::PseudoTerminal() {
  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0)
    throw std::runtime_error("no pseudo-terminal");
  const char* name = ptsname(master_);
  if (name) terminal_ = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (terminal_ < 0) throw std::runtime_error("cannot open the pseudo-terminal");
}

PseudoTerminal::~PseudoTerminal() {
  closeTerminal();
  close(master_);
}

void PseudoTerminal::closeTerminal() {
  if (terminal_ >= 0) close(terminal_);
  terminal_ = -1;
}

bool readUntil(int fd, std::string* text, const std::string& until,
               std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  char buffer[4096];
  for (;;) {
    // Searches the whole of text, so a match split over two reads is found, and one already there
    // returns without reading.
    if (!until.empty() && text->find(until) != std::string::npos) return true;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    struct pollfd wait = {fd, POLLIN, 0};
    if (poll(&wait, 1, static_cast<int>(left.count())) <= 0) continue;
    ssize_t got = read(fd, buffer, sizeof buffer);
    // A pseudo-terminal's master reads EIO once the last program holding
    // the other side has closed it.
    if (got <= 0) return until.empty();
    text->append(buffer, static_cast<size_t>(got));
  }
}

}  // namespace support
