#include "fm_state.h"
// Placeholder until the chip core lands: creates nothing.
int fmCreateChips(int, int, int) { return -1; }
void fmDestroyChips() {}
int fmResetChip(int) { return -1; }
FmChip* fmChipAt(int) { return nullptr; }
