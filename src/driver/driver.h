// The driver's door: the render clock that interleaves sequencer ticks with
// the chip's samples, loading a module file into a ModuleImage, and the
// korvo program itself.
#pragma once

#include <cstdint>
#include <string>

// What every playback runs at: the chip's clock in Hz and the output's
// samples a second.
inline constexpr int chipClockHz = 3600000;
inline constexpr int outputSampleRate = 44100;

// The program's render clock. renderBlock is the RenderCallback: while
// playing it renders one 2048-sample block of the program's song (playerSongRender,
// ticking the sequencer every samplesPerTick samples) and copies byteCount
// bytes of it (at most 4096) to destination. samplesSinceTick is the song's
// count.
inline constexpr int blockSamples = 2048;
extern int16_t blockBuffer[blockSamples];
extern int32_t& samplesSinceTick;
void renderBlock(uint8_t* destination, int32_t byteCount);
// With a feed set, each block also reports the song position and the peaks
// of the channels and the mix to it (the chip's metered render, the same
// samples). Set and cleared only while nothing plays.
struct StatusFeed;
void renderClockSetFeed(StatusFeed* feed);

// The program's playback session, set up in one place: sessionCreateChip
// makes the one chip of the table (chipIndex) at chipClockHz and
// outputSampleRate and resets it (false when it cannot be made);
// sessionStart stops a song that plays, resets the chip and starts the
// program's song on an image (a ModuleImage's bytes and file length), the
// render clock counting from 0, so that it may start one song after
// another. sessionOpen does both, for renders that open no device in
// between. sessionClose stops the song if it plays and destroys the chip.
bool sessionCreateChip();
void sessionStart(const uint8_t* image, uint32_t length);
bool sessionOpen(const uint8_t* image, uint32_t length);
void sessionClose();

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
