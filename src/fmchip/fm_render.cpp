#include "fm_state.h"
// Placeholder until sample generation lands: silence.
void fmRender(int, int16_t* buffer, int count) {
  for (int i = 0; i < count; ++i) buffer[i] = 0;
}
