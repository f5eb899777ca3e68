// The module file's layout, read one way for every reader: the magic, the
// walk over the header's parts, the pattern offset table and the size and
// word of an event. Every read is bounded by the file's length.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "player.h"

// The length test comes before memcmp, so a file shorter than four bytes is refused without being
// read.
bool kobHasMagic(const uint8_t* image, size_t length) {
  return image != nullptr && length >= 4 && std::memcmp(image, "KOB ", 4) == 0;
}

namespace {

// Fills the order list's part of the layout from the count's offset.
void readOrders(const uint8_t* image, size_t length, KobLayout& layout) {
  // `at` may equal the length when the instrument list's closing zero is the last byte; the count
  // then reads as 0 and the fault is orderList, not orderCount.
  size_t at = layout.orderCountOffset;
  layout.orderCount = at < length ? image[at] : 0;
  layout.orderListOffset = at + 1;
  layout.patternTableOffset = at + 1 + layout.orderCount;
  bool countFits = at < length;
  bool countValid = layout.orderCount != 0 && layout.orderCount <= kobMaxOrders;
  if (countFits && !countValid)
    layout.fault = KobLayoutFault::orderCount;
  else if (!countFits || layout.patternTableOffset > length)
    layout.fault = KobLayoutFault::orderList;
  if (layout.fault != KobLayoutFault::none) layout.faultOffset = at;
}

// Keeps what was read so far but puts the order and table offsets at or past the file's end, so a
// bounded read through them fails.
KobLayout stopped(KobLayout layout, KobLayoutFault fault, size_t at, size_t length) {
  layout.fault = fault;
  layout.faultOffset = at;
  layout.orderCountOffset = length;
  layout.orderListOffset = layout.patternTableOffset = length + 1;
  return layout;
}

}  // namespace

KobLayout kobReadLayout(const uint8_t* image, size_t length) {
  KobLayout layout;
  // A null image counts as an empty file, which the header check below stops before any byte is
  // read.
  if (image == nullptr) length = 0;
  layout.instrumentsOffset = kobDescriptionOffset;
  if (length <= kobFlagsOffset)
    return stopped(layout, KobLayoutFault::header, kobFlagsOffset, length);
  layout.flags = image[kobFlagsOffset];
  size_t pos = kobDescriptionOffset;
  if (layout.flags & 0x80) {
    const void* end = std::memchr(image + pos, 0, length - pos);
    // With no closing zero the description runs to the end of the file, and its length is still
    // recorded before the fault is returned.
    pos = end ? static_cast<size_t>(static_cast<const uint8_t*>(end) - image) : length;
    layout.hasDescription = true;
    layout.descriptionLength = pos - kobDescriptionOffset;
    if (pos >= length)
      return stopped(layout, KobLayoutFault::description, kobDescriptionOffset, length);
    layout.instrumentsOffset = ++pos;
  }
  for (;;) {
    if (pos >= length) return stopped(layout, KobLayoutFault::instrumentList, pos, length);
    // Only a zero where a record would start ends the list; zeros inside a record are stepped over
    // with it.
    if (image[pos] == 0) break;
    if (pos + kobInstrumentRecordBytes > length)
      return stopped(layout, KobLayoutFault::instrumentRecord, pos, length);
    ++layout.instrumentCount;
    pos += kobInstrumentRecordBytes;
  }
  layout.orderCountOffset = pos + 1;
  readOrders(image, length, layout);
  return layout;
}

bool kobPatternOffset(const uint8_t* image, size_t length, size_t table, unsigned pattern,
                      size_t* offset) {
  // Entries are two bytes, low byte first: pattern 3 is at table + 6, and bytes 34 12 (hex) give
  // 0x1234. The result is not checked against the length.
  size_t entry = table + 2 * static_cast<size_t>(pattern);
  if (image == nullptr || entry + 2 > length) return false;
  *offset = image[entry] | (static_cast<size_t>(image[entry + 1]) << 8);
  return true;
}

size_t kobEventBytes(const uint8_t* image, size_t length, size_t offset) {
  if (image == nullptr || offset + 3 > length) return 0;
  // A non-zero low nibble in the third byte means a fourth follows: 0x50 gives 3 bytes, 0x5C gives
  // 4.
  size_t bytes = (image[offset + 2] & 0x0F) != 0 ? 4 : 3;
  return offset + bytes <= length ? bytes : 0;
}

uint32_t kobEventWord(const uint8_t* image, size_t length, size_t offset) {
  uint32_t word = 0;
  // Going from k = 4 down leaves the byte at offset + 1 lowest: 11 22 33 44 (hex) there give
  // 0x44332211. The byte at offset itself is left out, and bytes past the end count as 0.
  for (size_t k = 4; k >= 1; --k) {
    size_t at = offset + k;
    word = word << 8 | (image != nullptr && at < length ? image[at] : 0u);
  }
  return word;
}

std::string kobFormat(const char* pattern, ...) {
  va_list args;
  va_start(args, pattern);
  va_list again;
  // The measuring pass uses up `args`, so the writing pass needs its own copy.
  va_copy(again, args);
  int size = std::vsnprintf(nullptr, 0, pattern, args);
  va_end(args);
  std::string text(size > 0 ? static_cast<size_t>(size) : 0, '\0');
  if (size > 0) std::vsnprintf(text.data(), text.size() + 1, pattern, again);
  va_end(again);
  return text;
}
