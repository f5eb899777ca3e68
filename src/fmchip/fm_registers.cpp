#include "fm_state.h"
// Placeholder until the chip core lands.
int fmWritePort(int, int, int) { return 0; }
