// Test support: a model of a terminal screen, enough to read what Wine's
// console draws on a pseudo-terminal (text with cursor moves and erases in
// place of plain blanks).
#pragma once

#include <string>
#include <vector>

namespace wine {

/*
** What a terminal shows of the bytes written to it: printable characters at
** the cursor, carriage return, line feed, backspace and tab (stops every 8
** columns), and the sequences that move the cursor or erase; colours, the
** cursor's visibility and titles change nothing shown. text() is the rows up
** to the cursor's, each without trailing blanks, joined by line feeds: a row
** the cursor has left ends with one, the cursor's row does not.
*/
class Screen {
 public:
  void feed(const std::string& bytes);
  std::string text() const;

 private:
  void put(char c);
  void control(char final, const std::string& parameters);
  std::string& row();
  std::vector<std::string> rows_{""};
  size_t row_ = 0, column_ = 0;
  std::string pending_;  // an escape sequence not yet complete
};

// A text as the screen shows it: tabs expanded, trailing blanks dropped.
std::string asShown(const std::string& text);

}  // namespace wine
