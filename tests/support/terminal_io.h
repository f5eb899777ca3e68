// Test support: a pseudo-terminal for a program's standard streams, and
// reading what arrives on a descriptor the test holds (a pipe, the
// terminal's master) with a time limit.
#pragma once

#include <chrono>
#include <string>

namespace support {

// A pseudo-terminal: `terminal` is the side a program writes to (isatty is
// true for it), `master` the side the test reads.
class PseudoTerminal {
 public:
  PseudoTerminal();
  ~PseudoTerminal();
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;
  int master() const { return master_; }
  int terminal() const { return terminal_; }
  // Closes the program's side in the test, once the program holds its own.
  void closeTerminal();

 private:
  int master_ = -1;
  int terminal_ = -1;
};

// Appends what arrives on `fd` to `text` until `until` occurs in it, the
// other side is closed, or `limit` passes. Returns whether `until` occurred
// (an empty `until` reads to the end).
bool readUntil(int fd, std::string* text, const std::string& until,
               std::chrono::milliseconds limit = std::chrono::seconds(60));

}  // namespace support
