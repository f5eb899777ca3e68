// Text from a module file or the command line as it may be shown on a
// terminal.
#include "player.h"

// Control characters other than tab and line feed (those only with
// `keepLayout`) become '?', so that no file can send escape sequences to the
// terminal.
std::string playerShownText(std::string_view text, bool keepLayout) {
  std::string shown(text);
  for (char& c : shown) {
    auto code = static_cast<unsigned char>(c);
    bool layout = keepLayout && (c == '\t' || c == '\n');
    if ((code < 0x20 && !layout) || code == 0x7F) c = '?';
  }
  return shown;
}
