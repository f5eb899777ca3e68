// The wave output stream's door: 16-bit mono audio at 44100 Hz through a
// ring of four 4096-byte buffers, each refilled by the RenderCallback when
// the device has played it (or stereo frames, two samples each, through
// buffers twice that size). A stream is one WaveStream record; the calls
// below take it first, as the Lua API takes its state.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "platform.h"

// Fills the first byteCount bytes at destination with signed 16-bit mono
// little-endian samples (stereo: frames of a left and a right sample).
// context is the one given to waveOpen.
using RenderCallback = void (*)(void* context, uint8_t* destination, int32_t byteCount);

inline constexpr int waveBufferCount = 4;
inline constexpr int32_t waveBufferSize = 4096;

// The stream prints nothing itself. A close that the device refuses is told
// to the reporter, at the moment it happens and with the text to show:
// "waveOutReset error!\n" when the reset fails, "waveOutClose error!\n" when
// the close does (the close goes on either way). No reporter (null, the
// default): nobody is told.
using WaveReporter = void (*)(const char* message);

/*
** One stream. The fields are the stream's own, changed only by the calls
** below; a record is neither copied nor moved, and it stays where it is from
** waveOpen to the end of waveClose (the device's completions find it by its
** address). Two threads enter it: the one that opens, silences and closes
** it, and the one that delivers the device's completions (see
** wave_stream.cpp for how they stay apart).
*/
struct WaveStream {
  WaveStream() = default;
  WaveStream(const WaveStream&) = delete;
  WaveStream& operator=(const WaveStream&) = delete;

  // Settings, taken at the next waveOpen.
#if defined(_WIN32)
  bool refillThreadWanted = true;
#else
  bool refillThreadWanted = false;
#endif
  WaveReporter reporter = nullptr;
  int channels = 1;

  bool waveIsOpen = false;
  int32_t waveBufferBytes = waveBufferSize;
  int32_t waveRingPos = 0;  // the slot the next refill takes: the oldest queued
  HWAVEOUT waveDevice = nullptr;
  WAVEHDR waveHeaders[waveBufferCount]{};
  uint8_t* waveBuffers[waveBufferCount]{};
  RenderCallback waveRender = nullptr;  // null: detached, refills do nothing
  void* renderContext = nullptr;
  std::mutex refillLock;

  // The refill thread of the stream's own, when it has one.
  std::atomic<bool> refillThreadUsed{false};
  std::thread refiller;
  std::mutex pendingLock;
  std::condition_variable pendingWake;
  int pendingRefills = 0;
  bool refillerStop = false;
};

// True when the device is open and all four buffers are queued, each filled
// once by render (with context) in slot order; false when no device could be
// opened, memory ran short, render is null or the stream is open already.
bool waveOpen(WaveStream& stream, RenderCallback render, void* context);
// Stops, empties and closes the device and frees the buffers; no refill runs
// once it has returned. Does nothing when the stream is not open.
void waveClose(WaveStream& stream);
// Zero-fills the four buffers and refills the whole ring once. Does nothing
// when the stream is not open.
void waveSilence(WaveStream& stream);

// Refills run inside the device's completion routine, or, with ownThread, on
// a thread of the stream's own that the routine wakes: the default where the
// platform allows no output calls in the routine (Windows). Set while the
// stream is closed; taken at the next waveOpen.
void waveSetRefillThread(WaveStream& stream, bool ownThread);
// Sets the reporter (see WaveReporter) while the stream is closed; the one
// set at the open is kept until the close.
void waveSetReporter(WaveStream& stream, WaveReporter reporter);
// Mono (1, the default) or stereo (2) from the next waveOpen: a stereo
// buffer holds as many frames as a mono one holds samples, so the ring
// holds the same time either way. Set while the stream is closed.
void waveSetChannels(WaveStream& stream, int channels);
