// Reading a module's header into a PlayerState: speed and tick rate from the
// flags byte, the description, the instrument list, the order list and the
// offset table. The player plays straight from the image, so this only
// records where things are; nothing is copied and the chip is not touched.
#include <cstddef>
#include <cstring>
#include <type_traits>

#include "player_core.h"

const uint8_t* patternStart(const PlayerState& s, unsigned pattern) {
  size_t offset = 0;
  if (!kobPatternOffset(s.image, s.imageLength, imageOffset(s, s.patternOffsets), pattern, &offset))
    return nullptr;
  return offset < s.imageLength ? s.image + offset : nullptr;
}

/*
** The flags byte gives the initial speed (bits 0..5) and the tick rate; the
** layout walk finds the rest. A module the check would refuse is read as far
** as its layout goes: past a fault the instrument list is empty and the
** order count 0.
*/
void headerRead(PlayerState& s, const uint8_t* image, uint32_t length, int32_t* tickSamples,
                HeaderText* description) {
  s.image = image;
  s.imageLength = length;
  KobLayout layout = kobReadLayout(image, length);
  s.speed = layout.flags & 0x3F;
  *tickSamples = kobSamplesPerTick(layout.flags);
  *description = HeaderText{layout.hasDescription, kobDescriptionOffset, layout.descriptionLength};

  // A later record of the same number replaces an earlier one; a number
  // above 31 is stepped over.
  for (size_t k = 0; k < layout.instrumentCount; ++k) {
    size_t at = layout.instrumentsOffset + k * kobInstrumentRecordBytes;
    if (image[at] < 32) s.instruments[image[at]] = image + at + 1;
  }

  s.orderCount = static_cast<uint8_t>(layout.orderCount);
  s.orderList = imagePointer(s, layout.orderListOffset);
  s.patternOffsets = imagePointer(s, layout.patternTableOffset);
  s.patternPos = patternStart(s, imageByte(s, layout.orderListOffset));
}

// `playing` is the one field another thread may read while a state is
// started (the program's song): it is left alone.
static void clearAllButPlaying(PlayerState& s) {
  static_assert(std::is_trivially_copyable_v<PlayerState> &&
                std::is_standard_layout_v<PlayerState>);
  auto* bytes = reinterpret_cast<unsigned char*>(&s);
  size_t at = offsetof(PlayerState, playing);
  std::memset(bytes, 0, at);
  std::memset(bytes + at + 1, 0, sizeof(PlayerState) - at - 1);
}

void sequencerStart(PlayerState& state, const uint8_t* image, uint32_t length, int32_t* tickSamples,
                    HeaderText* description) {
  clearAllButPlaying(state);
  for (uint8_t& speed : state.slideSpeed) speed = 1;
  headerRead(state, image, length, tickSamples, description);
}

void sequencerWaveformsOn(const RegisterSink& sink) {
  if (!sinkIsSilent(sink)) sink.write(sink.context, 0x01, 0x20);
}
