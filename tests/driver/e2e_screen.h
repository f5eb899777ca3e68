// Test support: a small model of a terminal screen, enough of an ANSI
// terminal to follow what korvo writes (text, carriage return, line feed,
// cursor up and down, erase in line and in display, colours ignored), so
// that a test can read the screen as a user would see it. A line feed also
// returns the cursor to the first column, as the terminal's output processing
// makes it (KorvoProcess::output hands CR LF back as LF).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace e2e {

class ScreenModel {
 public:
  ScreenModel(int columns, int rows);
  void feed(std::string_view bytes);
  // A resize as terminals without reflow do it: rows keep their start, cells
  // past the new width are lost, the cursor stays inside.
  void resize(int columns, int rows);
  // Everything written so far, the rows scrolled off the top first, each row
  // without trailing blanks, and no empty rows after the last written one
  // or the cursor's.
  std::vector<std::string> lines() const;
  // Rows counted within lines().
  int cursorLine() const { return static_cast<int>(scrolled_.size()) + row_; }
  int cursorColumn() const { return column_; }
  // Escape sequences whose final byte is not one the model knows.
  const std::string& unknown() const { return unknown_; }

 private:
  void put(const std::string& cell);
  void lineFeed();
  void control(char final, const std::string& parameters);
  std::vector<std::string>& rowCells(int row);

  int columns_;
  int rows_;
  std::vector<std::vector<std::string>> screen_;  // rows x columns of cells (UTF-8 text)
  std::vector<std::string> scrolled_;
  int row_ = 0;
  int column_ = 0;
  bool wrapPending_ = false;
  std::string pending_;  // an unfinished escape sequence or UTF-8 character
  std::string unknown_;
};

}  // namespace e2e
