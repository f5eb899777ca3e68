// The module check that every program runs on a file before it plays it.
// It refuses what the sequencer's structure depends on: the header, the
// description, the instrument list, the order list and the offset table
// entries the order list names must lie inside the file, and the order list
// must make sense. Faults deep in the data (a pattern offset past the end,
// an odd event, pattern data cut off by the end) are not refused: playback
// makes them safe as it meets them.
#include "player.h"

namespace {

unsigned long ul(size_t value) { return static_cast<unsigned long>(value); }

std::string pastTheEnd(const char* what, size_t offset) {
  return std::string(what) + kobFormat(" runs past the end of the file (offset %lu)", ul(offset));
}

// The layout's fault as the check's reason.
std::string layoutFault(const KobLayout& layout) {
  switch (layout.fault) {
    case KobLayoutFault::header:
      return pastTheEnd("header", layout.faultOffset);
    case KobLayoutFault::description:
      return pastTheEnd("description", layout.faultOffset);
    case KobLayoutFault::instrumentList:
    case KobLayoutFault::instrumentRecord:
      return pastTheEnd("instrument list", layout.faultOffset);
    case KobLayoutFault::orderList:
      return pastTheEnd("order list", layout.faultOffset);
    case KobLayoutFault::orderCount:
      return kobFormat("order count %lu (must be 1..128) at offset %lu", ul(layout.orderCount),
                       ul(layout.faultOffset));
    case KobLayoutFault::none:
      break;
  }
  return "";
}

// The order list's entries: the first is a pattern, a jump lands inside the
// list on a pattern, and each pattern's offset table entry lies in the file.
std::optional<std::string> checkOrders(const uint8_t* image, size_t length,
                                       const KobLayout& layout) {
  unsigned count = layout.orderCount;
  size_t list = layout.orderListOffset;
  if (image[list] & 0x80)
    return kobFormat("first order entry is a jump (0x%02lX) at offset %lu", ul(image[list]),
                     ul(list));
  size_t offset = 0;
  for (unsigned i = 0; i < count; ++i) {
    uint8_t entry = image[list + i];
    size_t at = list + i;
    if (entry & 0x80) {
      unsigned target = entry & 0x7F;
      if (target >= count)
        return kobFormat(
            "order entry %lu jumps to position %lu, outside the %lu-entry order list "
            "(offset %lu)",
            ul(i), ul(target), ul(count), ul(at));
      if (image[list + target] & 0x80)
        return kobFormat(
            "order entry %lu jumps to position %lu, which is itself a jump (offset %lu)", ul(i),
            ul(target), ul(at));
    } else if (!kobPatternOffset(image, length, layout.patternTableOffset, entry, &offset)) {
      return kobFormat(
          "offset table entry of pattern %lu runs past the end of the file (offset %lu)", ul(entry),
          ul(layout.patternTableOffset + 2 * size_t(entry)));
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> playerCheckModule(const uint8_t* image, uint32_t length) {
  if (!kobHasMagic(image, length)) return std::string("file does not start with \"KOB \"");
  KobLayout layout = kobReadLayout(image, length);
  if (layout.fault != KobLayoutFault::none) return layoutFault(layout);
  return checkOrders(image, length, layout);
}
