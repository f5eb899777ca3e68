// The module check that every program runs on a file before it plays it.
// It refuses what the sequencer's structure depends on: the header, the
// description, the instrument list, the order list and the offset table
// entries the order list names must lie inside the file, and the order list
// must make sense. Faults deep in the data (a pattern offset past the end,
// an odd event, pattern data cut off by the end) are not refused: playback
// makes them safe as it meets them.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "player.h"

namespace {

#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
std::string format(const char* pattern, ...) {
  char text[160];
  va_list args;
  va_start(args, pattern);
  std::vsnprintf(text, sizeof text, pattern, args);
  va_end(args);
  return text;
}

std::string pastTheEnd(const char* what, size_t offset) {
  return std::string(what) + format(" runs past the end of the file (offset %lu)", static_cast<unsigned long>(offset));
}

// The offset of the order count: just past the header, the description and
// the instrument list, or the first of these that does not fit in the file.
std::optional<std::string> findOrderCount(const uint8_t* image, size_t length, size_t* at) {
  if (length <= kobFlagsOffset) return pastTheEnd("header", kobFlagsOffset);
  size_t pos = kobDescriptionOffset;
  if (image[kobFlagsOffset] & 0x80) {
    while (pos < length && image[pos] != 0) ++pos;
    if (pos >= length) return pastTheEnd("description", kobDescriptionOffset);
    ++pos;
  }
  for (;;) {
    if (pos >= length) return pastTheEnd("instrument list", pos);
    if (image[pos] == 0) break;
    if (pos + kobInstrumentRecordBytes > length) return pastTheEnd("instrument list", pos);
    pos += kobInstrumentRecordBytes;
  }
  *at = pos + 1;
  return std::nullopt;
}

std::optional<std::string> checkOrders(const uint8_t* image, size_t length, size_t countAt) {
  auto ul = [](auto value) { return static_cast<unsigned long>(value); };
  if (countAt >= length) return pastTheEnd("order list", countAt);
  unsigned count = image[countAt];
  if (count == 0 || count > kobMaxOrders)
    return format("order count %lu (must be 1..128) at offset %lu", ul(count), ul(countAt));
  size_t list = countAt + 1;
  if (list + count > length) return pastTheEnd("order list", countAt);
  if (image[list] & 0x80)
    return format("first order entry is a jump (0x%02lX) at offset %lu", ul(image[list]), ul(list));
  size_t table = list + count;
  for (unsigned i = 0; i < count; ++i) {
    uint8_t entry = image[list + i];
    size_t at = list + i;
    if (entry & 0x80) {
      unsigned target = entry & 0x7F;
      if (target >= count)
        return format("order entry %lu jumps to position %lu, outside the %lu-entry order list "
                      "(offset %lu)",
                      ul(i), ul(target), ul(count), ul(at));
      if (image[list + target] & 0x80)
        return format("order entry %lu jumps to position %lu, which is itself a jump (offset %lu)",
                      ul(i), ul(target), ul(at));
    } else if (table + 2 * size_t(entry) + 2 > length) {
      return format("offset table entry of pattern %lu runs past the end of the file (offset %lu)",
                    ul(entry), ul(table + 2 * size_t(entry)));
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> playerCheckModule(const uint8_t* image, uint32_t length) {
  if (image == nullptr || length < 4 || std::memcmp(image, "KOB ", 4) != 0)
    return std::string("file does not start with \"KOB \"");
  size_t countAt = 0;
  if (auto fault = findOrderCount(image, length, &countAt)) return fault;
  return checkOrders(image, length, countAt);
}
