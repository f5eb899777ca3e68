// The wave output stream's door: 16-bit mono audio at 44100 Hz through a
// ring of four 4096-byte buffers, each refilled by the RenderCallback when
// the device has played it.
#pragma once

#include <cstdint>

// Fills the first byteCount bytes at destination with signed 16-bit mono
// little-endian samples.
using RenderCallback = void (*)(uint8_t* destination, int32_t byteCount);

inline constexpr int waveBufferCount = 4;
inline constexpr int32_t waveBufferSize = 4096;

// True when the device is open and all four buffers are queued; false when no
// device could be opened, memory ran short or the stream is open already.
bool waveOpen(RenderCallback render);
// Stops, empties and closes the device and frees the buffers; no refill runs
// once it has returned. Does nothing when the stream is not open.
void waveClose();
// Zero-fills the four buffers and refills the whole ring once. Does nothing
// when the stream is not open.
void waveSilence();

// Refills run inside the device's completion routine, or, with ownThread, on
// a thread of the stream's own that the routine wakes: the default where the
// platform allows no output calls in the routine (Windows). Takes effect at
// the next waveOpen.
void waveSetRefillThread(bool ownThread);

// The stream prints nothing itself. A close that the device refuses is told
// to the reporter, at the moment it happens and with the text to show:
// "waveOutReset error!\n" when the reset fails, "waveOutClose error!\n" when
// the close does (the close goes on either way). No reporter (null, the
// default): nobody is told. Set it only while the stream is closed.
using WaveReporter = void (*)(const char* message);
void waveSetReporter(WaveReporter reporter);
