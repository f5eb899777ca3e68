#include "waveout.h"
// Placeholder until the stream lands: no device.
bool waveOpen(RenderCallback) { return false; }
void waveClose() {}
void waveSilence() {}
