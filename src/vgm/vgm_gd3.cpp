// The GD3 tag: eleven zero-terminated UTF-16LE strings after a 12-byte head,
// turned into UTF-8. A string cut short by the tag's end is kept as far as
// it goes; strings the tag lacks are empty; a lone surrogate becomes U+FFFD.
#include "vgm_internal.h"

#include <cstdio>
#include <cstring>

namespace {

// The code's size picks one to four bytes, the first with the high bits and each later one with
// six more: U+20AC becomes E2 82 AC.
void appendUtf8(std::string* out, char32_t code) {
  if (code < 0x80) {
    *out += static_cast<char>(code);
  } else if (code < 0x800) {
    *out += static_cast<char>(0xC0 | (code >> 6));
    *out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    *out += static_cast<char>(0xE0 | (code >> 12));
    *out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    *out += static_cast<char>(0xF0 | (code >> 18));
    *out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    *out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

}  // namespace

// The 12 head bytes from `at` must lie before `end`: they are read unchecked, and `end - text`
// would wrap otherwise.
bool vgmReadTags(VgmLog* log, size_t at, size_t end, std::string* error) {
  const std::vector<uint8_t>& b = log->bytes;
  char where[24];
  std::snprintf(where, sizeof where, "0x%zX", at);
  if (std::memcmp(b.data() + at, "Gd3 ", 4) != 0) {
    *error = std::string("the GD3 tag at ") + where + " lacks its \"Gd3 \" mark";
    return false;
  }
  uint64_t length = vgmGet32(b, at + 8);
  size_t text = at + 12;
  if (length > end - text) {
    *error = std::string("the GD3 tag at ") + where + " holds " + std::to_string(length) +
             " bytes of text, past the end of the file";
    return false;
  }
  // An odd length loses its last byte, so that `b[i + 1]` stays inside the text: 7 becomes 6.
  size_t stop = text + static_cast<size_t>(length & ~uint64_t{1});
  int field = 0;
  for (size_t i = text; i < stop && field < vgmTagCount; i += 2) {
    char32_t unit = char32_t{b[i]} | char32_t{b[i + 1]} << 8;
    if (unit == 0) {
      // A zero straight after another leaves that field empty and still moves on.
      ++field;
      continue;
    }
    if (unit >= 0xD800 && unit < 0xDC00 && i + 2 < stop) {
      char32_t low = char32_t{b[i + 2]} | char32_t{b[i + 3]} << 8;
      if (low >= 0xDC00 && low < 0xE000) {
        // The pair D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
        appendUtf8(&log->tags[field], 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
        // Steps over the low half; the loop's own step passes the high one.
        i += 2;
        continue;
      }
    }
    // Only the lone half is replaced; the unit after it is read on its own next.
    if (unit >= 0xD800 && unit < 0xE000) unit = 0xFFFD;
    appendUtf8(&log->tags[field], unit);
  }
  log->hasTags = true;
  return true;
}
