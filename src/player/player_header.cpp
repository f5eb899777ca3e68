// Reading a module's header into a PlayerState: speed and tick rate from the
// flags byte, the description, the instrument list, the order list and the
// offset table. The player plays straight from the image, so this only
// records where things are; nothing is copied and the chip is not touched.
#include <cstring>

#include "player_core.h"

bool imageHasMagic(const uint8_t* image, uint32_t length) {
  return image != nullptr && length >= 4 && std::memcmp(image, "KOB ", 4) == 0;
}

const uint8_t* patternStart(const PlayerState& s, unsigned pattern) {
  size_t entry = imageOffset(s, s.patternOffsets) + 2 * static_cast<size_t>(pattern);
  if (entry + 2 > s.imageLength) return nullptr;
  size_t offset = imageByte(s, entry) | (imageByte(s, entry + 1) << 8);
  return offset < s.imageLength ? s.image + offset : nullptr;
}

/*
** Flags byte: bits 0..5 are the initial speed; bits 5 and 6 select the slow
** tick rate (either one set), so a speed of 32..63 always plays at the slow
** rate; bit 7 announces a zero-ended description at offset 18.
*/
void headerRead(PlayerState& s, const uint8_t* image, uint32_t length, int32_t* tickSamples,
                HeaderText* description) {
  s.image = image;
  s.imageLength = length;
  uint8_t flags = imageByte(s, kobFlagsOffset);
  s.speed = flags & 0x3F;
  *tickSamples = (flags & 0x60) != 0 ? 2450 : 882;

  size_t pos = kobDescriptionOffset;
  *description = HeaderText{};
  if (flags & 0x80) {
    while (pos < length && image[pos] != 0) ++pos;
    *description = HeaderText{true, kobDescriptionOffset, pos - kobDescriptionOffset};
    ++pos;
  }

  // A later record of the same number replaces an earlier one. A number
  // above 31, or a record cut off by the end of the file, is stepped over.
  for (uint8_t number; (number = imageByte(s, pos)) != 0; pos += kobInstrumentRecordBytes)
    if (number < 32 && pos + kobInstrumentRecordBytes <= length) s.instruments[number] = image + pos + 1;
  ++pos;

  s.orderCount = imageByte(s, pos);
  s.orderList = imagePointer(s, pos + 1);
  s.patternOffsets = imagePointer(s, pos + 1 + s.orderCount);
  s.patternPos = patternStart(s, imageByte(s, pos + 1));
}
