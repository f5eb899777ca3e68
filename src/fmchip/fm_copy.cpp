// Copying a chip's whole state onto another chip, for a player that keeps
// copies of a song's state to seek in it.
#include <type_traits>

#include "fm_state.h"

// A chip record holds no address of itself or of another record (its hooks
// belong to the host), so a plain copy is the whole state.
static_assert(std::is_trivially_copyable_v<FmChip>);

void fmChipCopy(FmChip* to, const FmChip* from) {
  if (to != nullptr && from != nullptr && to != from) *to = *from;
}
