// The driver's door: the render clock that interleaves sequencer ticks with
// the chip's samples, loading a module file into a ModuleImage, and the
// korvo program itself.
#pragma once

#include <cstdint>
#include <string>

// The render clock. renderBlock is the RenderCallback: while playing it
// renders one 2048-sample block, ticking the sequencer every samplesPerTick
// samples, and copies byteCount bytes of it (at most 4096) to destination.
inline constexpr int blockSamples = 2048;
extern int16_t blockBuffer[blockSamples];
extern int32_t samplesSinceTick;
void renderBlock(uint8_t* destination, int32_t byteCount);
// With a feed set, each block also reports the song position and the peaks
// of the channels and the mix to it (the chip's metered render, the same
// samples). Set and cleared only while nothing plays.
struct StatusFeed;
void renderClockSetFeed(StatusFeed* feed);

// A module file read whole: `length` bytes followed by two zero bytes.
struct ModuleImage {
  uint8_t* bytes = nullptr;
  uint32_t length = 0;
};
inline constexpr uint32_t moduleMaxBytes = 16u << 20;
// Reads `path` into a fresh image. On failure returns false and sets `error`
// to one line naming the path and the reason.
bool moduleLoad(const char* path, ModuleImage* image, std::string* error);
void moduleFree(ModuleImage* image);

// The korvo program: plays the module named by the first argument until a
// key is pressed. Returns the exit status.
int korvoMain(int argc, char** argv);
