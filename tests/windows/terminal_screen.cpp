// Test support: the terminal screen model; see terminal_screen.h.
#include "terminal_screen.h"

#include <algorithm>
#include <cstdlib>

namespace wine {

// Turns terminal output bytes into the rows of text a reader would see. feed() passes ordinary
// bytes to put() and gathers those after an escape in pending_, from which control() gets the
// complete sequences that open with "[". Both move one shared cursor, row_ and column_, which may
// stand beyond the stored text; row() adds the missing rows and blanks just before a write or
// erase. As pending_ outlives a call, a sequence may be split between two feed() calls.
std::string& Screen::row() {
  while (rows_.size() <= row_) rows_.emplace_back();
  std::string& r = rows_[row_];
  if (r.size() < column_) r.resize(column_, ' ');
  return r;
}

void Screen::put(char c) {
  switch (c) {
    case '\r':
      column_ = 0;
      return;
    case '\n':
      ++row_;
      return;
    case '\b':
      if (column_ > 0) --column_;
      return;
    case '\t':
      // Goes to the next stop even from a stop: column 1 gives 8, column 8 gives 16.
      column_ = (column_ / 8 + 1) * 8;
      return;
    case '\a':
      return;
    default:
      break;
  }
  std::string& r = row();
  if (column_ < r.size())
    r[column_] = c;
  else
    r.push_back(c);
  ++column_;
}

void Screen::control(char final, const std::string& parameters) {
  std::vector<size_t> numbers;
  bool privateMode = !parameters.empty() && parameters[0] == '?';
  size_t at = privateMode ? 1 : 0;
  // An empty field counts as 0, so ";5" gives 0 and 5.
  while (at <= parameters.size()) {
    size_t end = parameters.find(';', at);
    if (end == std::string::npos) end = parameters.size();
    numbers.push_back(end > at ? std::strtoul(parameters.substr(at, end - at).c_str(), nullptr, 10)
                               : 0);
    at = end + 1;
  }
  if (privateMode) return;  // cursor visibility, screen modes
  size_t n = numbers.empty() || numbers[0] == 0 ? 1 : numbers[0];
  switch (final) {
    case 'C':
      column_ += n;
      break;
    case 'D':
      column_ = column_ > n ? column_ - n : 0;
      break;
    case 'A':
      row_ = row_ > n ? row_ - n : 0;
      break;
    case 'B':
      row_ += n;
      break;
    case 'G':
      column_ = n - 1;
      break;
    case 'H':
    case 'f':
      row_ = n - 1;
      column_ = numbers.size() > 1 && numbers[1] > 0 ? numbers[1] - 1 : 0;
      break;
    case 'K': {
      size_t mode = numbers.empty() ? 0 : numbers[0];
      std::string& r = row();
      // row() has padded the row to column_ at least, so this resize can only cut.
      if (mode == 0)
        r.resize(column_);
      else if (mode == 2)
        r.clear();
      else
        for (size_t i = 0; i <= column_ && i < r.size(); ++i) r[i] = ' ';
      break;
    }
    case 'X': {
      std::string& r = row();
      for (size_t i = column_; i < column_ + n && i < r.size(); ++i) r[i] = ' ';
      break;
    }
    case 'J':
      if (!numbers.empty() && numbers[0] == 2)
        rows_.assign(rows_.size(), "");
      else {
        row().resize(column_);
        for (size_t i = row_ + 1; i < rows_.size(); ++i) rows_[i].clear();
      }
      break;
    default:
      break;  // colours and the rest change nothing shown
  }
}

void Screen::feed(const std::string& bytes) {
  for (char c : bytes) {
    if (pending_.empty()) {
      if (c == '\x1b')
        pending_ = c;
      else
        put(c);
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
    // Digits, ";" and "?" lie below 0x40, so they collect until the final byte arrives.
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
    // For a blank row the search gives npos, and npos + 1 wraps to 0, which erases it whole.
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
    // A bare line feed keeps the column, so the next row would start indented without the return.
    if (c == '\n')
      lines += "\r\n";
    else
      lines += c;
  }
  screen.feed(lines);
  return screen.text();
}

}  // namespace wine
