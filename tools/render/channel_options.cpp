// The channel options' own rules: lists of channel numbers, the stem
// pattern and its one number, the optional stereo width.
#include "channel_options.h"

#include <korvo.h>

#include "toolkit.h"

namespace {

bool allDigits(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

// Repeated channels set the same bit again, so "1,3,3" gives 1 | 4 = 5. On an empty list *mask
// keeps its old value; on a later error it holds the entries read so far.
std::optional<std::string> channelListMask(const char* option, const std::string& list,
                                           unsigned* mask) {
  const std::string wanted = std::string(option) + " takes channels 1 to 9, comma-separated";
  if (list.empty()) return wanted + ": the list is empty";
  *mask = 0;
  size_t from = 0;
  for (;;) {
    size_t comma = list.find(',', from);
    // After a trailing comma, `from` equals the list's length, so substr gives an empty entry and
    // "1," is refused.
    std::string entry = list.substr(from, comma == std::string::npos ? comma : comma - from);
    if (entry.empty()) return wanted + ": \"" + toolShownText(list) + "\" has an empty entry";
    // Once these tests pass, the entry is one digit from 1 to 9, which keeps the shift below
    // within bits 0 to 8; "10" and "01" are both refused.
    if (!allDigits(entry) || entry.size() > 1 || entry == "0")
      return wanted + ": \"" + toolShownText(entry) + "\" is not one";
    *mask |= 1u << (entry[0] - '1');
    if (comma == std::string::npos) return std::nullopt;
    from = comma + 1;
  }
}

std::optional<std::string> stemPatternCheck(const std::string& pattern) {
  int numbers = 0;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '%') continue;
    // A '%' that ends the pattern gets '\0' here and so takes the error branch.
    char next = i + 1 < pattern.size() ? pattern[i + 1] : '\0';
    if (next == 'd')
      ++numbers;
    else if (next != '%')
      return "--stems \"" + toolShownText(pattern) +
             "\": a '%' must be \"%d\" (the channel) or \"%%\" (a percent sign)";
    // Steps over the second character of the pair, so "%%d" is a percent sign and a plain "d", not
    // a number.
    ++i;
  }
  if (numbers != 1)
    return "--stems \"" + toolShownText(pattern) +
           "\" must hold \"%d\" once, for the channel's number";
  return std::nullopt;
}

// Expects a pattern that stemPatternCheck accepted: "a%%%d" for channel 3 becomes "a%3".
std::string stemFileName(const std::string& pattern, int channel) {
  std::string name;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '%' && i + 1 < pattern.size()) {
      name += pattern[i + 1] == 'd' ? std::to_string(channel) : std::string("%");
      ++i;
    } else {
      name += pattern[i];
    }
  }
  return name;
}

std::optional<std::string> stereoWidthOf(const std::string& text, int* width) {
  // The order matters: std::stoi throws on empty or overlong text, and the first two tests stop
  // both.
  if (!allDigits(text) || text.size() > 3 || std::stoi(text) > KORVO_WIDTH_FULL)
    return "--stereo takes a width from 0 (mono on both sides) to 100, not \"" +
           toolShownText(text) + "\"";
  *width = std::stoi(text);
  return std::nullopt;
}

std::vector<std::string> joinStereoWidth(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  std::vector<std::string> joined;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--") {
      joined.insert(joined.end(), args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
      break;
    }
    if (i > 0 && args[i] == "--stereo") {
      // Digits alone decide, not the range: "--stereo 200" is joined too, and stereoWidthOf then
      // refuses it.
      bool width = i + 1 < args.size() && allDigits(args[i + 1]);
      joined.push_back("--stereo=" + (width ? args[++i] : std::to_string(KORVO_WIDTH_FULL)));
    } else {
      joined.push_back(args[i]);
    }
  }
  return joined;
}
