#include "driver.h"
// Placeholder until the render clock lands.
int16_t blockBuffer[blockSamples];
int32_t samplesSinceTick = 0;
void renderBlock(uint8_t*, int32_t) {}
