#include "fm_state.h"
// Placeholder until the chip core lands.
int fmReadPort(int, int) { return 0; }
int fmTimerExpired(int, int) { return 0; }
int fmSetTimerCallback(int, FmTimerHandler, int) { return -1; }
int fmSetIrqCallback(int, FmIrqHandler, int) { return -1; }
int fmSetWriteCallback(int, FmWriteHandler, int) { return -1; }
