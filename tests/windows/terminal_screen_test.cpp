// The terminal screen model the Wine tests read korvo.exe's console through:
// the sequences Wine's console draws with, and plain text shown the same way.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "terminal_screen.h"

namespace {

// Checks the screen model by feeding it short byte strings and comparing the whole of text() with
// the expected rows. The first test drives Screen directly with escape sequences, the second goes
// through asShown() with plain program text.
TEST(TerminalScreen, ShowsWhatTheBytesDraw) {
  struct Case {
    const char* what;
    // Each string is a feed() call of its own, so a case can end one in the middle of an escape
    // sequence.
    std::vector<std::string> feeds;
    const char* shown;
  } cases[] = {
      {"a blank as erase and step", {"a\x1b[K\x1b[1Cb"}, "a b"},
      {"blanks at the end of a row", {"a\x1b[K\x1b[1C\x1b[K\x1b[1C\r\r\n"}, "a\n"},
      {"line ends with a doubled return", {"one\r\r\ntwo"}, "one\ntwo"},
      {"cursor visibility", {"\x1b[?25lx\x1b[?25h"}, "x"},
      {"overwrite after a return", {"abc\rX"}, "Xbc"},
      {"erase to the end of the row", {"abcdef\r\x1b[3C\x1b[K"}, "abc"},
      {"erase to the cursor", {"abcdef\x1b[3D\x1b[1K"}, "    ef"},
      {"cursor position", {"\x1b[2;3Hz"}, "\n  z"},
      {"clear screen", {"old\r\nrow\x1b[2J\x1b[1;1Hnew"}, "new"},
      {"title", {"\x1b]0;korvo\ax"}, "x"},
      {"colours", {"\x1b[1;31mred\x1b[0m"}, "red"},
      {"tab stops", {"a\tb"}, "a       b"},
      {"backspace", {"ab\bc"}, "ac"},
      {"a sequence split between reads", {"a\x1b[", "1", "Cb"}, "a b"},
      {"no line break at the end", {"Audio open ERROR"}, "Audio open ERROR"},
  };
  for (const Case& c : cases) {
    wine::Screen screen;
    for (const std::string& bytes : c.feeds) screen.feed(bytes);
    EXPECT_EQ(screen.text(), c.shown) << c.what;
  }
}

TEST(TerminalScreen, PlainTextAsShown) {
  // With no escape byte before it, "[2J" is plain text. The 19 characters before the tab take it
  // to column 24, hence five blanks.
  EXPECT_EQ(wine::asShown("Description: x ?[2J\tcleared \n"), "Description: x ?[2J     cleared\n");
  EXPECT_EQ(wine::asShown("Usage: korvo.exe kobfile\n    Press any key!\n"),
            "Usage: korvo.exe kobfile\n    Press any key!\n");
  EXPECT_EQ(wine::asShown("Now playing\nAudio open ERROR"), "Now playing\nAudio open ERROR");
}

}  // namespace
