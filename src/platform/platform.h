// The platform's door: the waveform-audio output calls the wave stream is
// written against, and the console services the driver needs. On Windows the
// audio calls are the system's own; elsewhere this folder provides the same
// calls over SDL2's audio device, behind a swappable backend.
#pragma once

#include <cstdint>

#if defined(_WIN32)

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <mmsystem.h>

#else  // our own waveform-audio layer

/*
** The subset of the waveform-audio interface the wave stream uses, with the
** platform's names. Buffers play strictly in the order they are written; each
** played buffer comes back through the completion routine as one WOM_DONE,
** delivered from a thread of the layer's own (the audio device's, once it has
** used the buffer up; a reset's from another), never from the caller's, and
** the routine may make any of these calls again, except waveOutReset and
** waveOutClose. The layer copies a buffer's samples when it is
** written; the buffer itself stays the caller's to keep alive until its
** WOM_DONE.
**
** dwFlags belongs to the layer and may change on the layer's thread at any
** time while a buffer is queued: read it with std::atomic_ref.
*/
using DWORD = uint32_t;
using WORD = uint16_t;
using UINT = unsigned int;
using DWORD_PTR = uintptr_t;
using MMRESULT = UINT;
struct WaveOutDevice;
using HWAVEOUT = WaveOutDevice*;

#ifndef CALLBACK
#define CALLBACK
#endif

struct WAVEFORMATEX {
  WORD wFormatTag;
  WORD nChannels;
  DWORD nSamplesPerSec;
  DWORD nAvgBytesPerSec;
  WORD nBlockAlign;
  WORD wBitsPerSample;
  WORD cbSize;
};

struct WAVEHDR {
  char* lpData;
  DWORD dwBufferLength;
  DWORD dwFlags;
};

inline constexpr WORD WAVE_FORMAT_PCM = 1;
inline constexpr UINT WAVE_MAPPER = ~0u;  // the system's chosen output device
inline constexpr DWORD CALLBACK_FUNCTION = 1;

// Messages to the completion routine.
inline constexpr UINT WOM_OPEN = 955;
inline constexpr UINT WOM_CLOSE = 956;
inline constexpr UINT WOM_DONE = 957;

// Header flags.
inline constexpr DWORD WHDR_DONE = 1;  // played, or handed back by a reset
inline constexpr DWORD WHDR_PREPARED = 2;
inline constexpr DWORD WHDR_INQUEUE = 4;  // written and not yet handed back

// Results.
inline constexpr MMRESULT MMSYSERR_NOERROR = 0;
inline constexpr MMRESULT MMSYSERR_ERROR = 1;
inline constexpr MMRESULT MMSYSERR_INVALHANDLE = 2;
inline constexpr MMRESULT MMSYSERR_INVALPARAM = 3;
inline constexpr MMRESULT MMSYSERR_NODRIVER = 4;
inline constexpr MMRESULT MMSYSERR_NOMEM = 5;
inline constexpr MMRESULT MMSYSERR_HANDLEBUSY = 6;  // reset or close from the routine
inline constexpr MMRESULT WAVERR_BADFORMAT = 7;
inline constexpr MMRESULT WAVERR_STILLPLAYING = 8;
inline constexpr MMRESULT WAVERR_UNPREPARED = 9;

// The completion routine, passed to waveOutOpen as a DWORD_PTR.
using WaveOutProc = void (*)(HWAVEOUT device, UINT message, DWORD_PTR instance, DWORD_PTR param1,
                             DWORD_PTR param2);

MMRESULT waveOutOpen(HWAVEOUT* device, UINT deviceId, const WAVEFORMATEX* format,
                     DWORD_PTR callback, DWORD_PTR instance, DWORD openFlags);
MMRESULT waveOutPrepareHeader(HWAVEOUT device, WAVEHDR* header, UINT headerSize);
MMRESULT waveOutUnprepareHeader(HWAVEOUT device, WAVEHDR* header, UINT headerSize);
// Refused with WAVERR_UNPREPARED for an unprepared header and with
// WAVERR_STILLPLAYING for one that is still queued.
MMRESULT waveOutWrite(HWAVEOUT device, WAVEHDR* header, UINT headerSize);
// Stops output and hands back every queued buffer (WHDR_DONE, one WOM_DONE
// each, in queue order); returns after those completions have run.
MMRESULT waveOutReset(HWAVEOUT device);
// Refused with WAVERR_STILLPLAYING while buffers are queued.
MMRESULT waveOutClose(HWAVEOUT device);
// Suspends the calling thread.
void Sleep(DWORD milliseconds);

/*
** Backends. The calls above check their arguments and keep the header flags,
** then hand the work to the backend chosen for the next open: SDL2's audio
** device by default, or one a test installs. A backend hands a played buffer
** back with waveOutNotify(device, WOM_DONE, header) from the thread it
** delivers on; a reset delivers every queued buffer that way before it
** returns. Entries the backend does not need may be null, except open, write,
** reset and close.
*/
struct WaveOutBackend {
  MMRESULT (*open)(HWAVEOUT device, const WAVEFORMATEX* format);
  void (*prepare)(HWAVEOUT device, WAVEHDR* header);
  void (*unprepare)(HWAVEOUT device, WAVEHDR* header);
  MMRESULT (*write)(HWAVEOUT device, WAVEHDR* header);
  MMRESULT (*reset)(HWAVEOUT device);
  MMRESULT (*close)(HWAVEOUT device);  // frees the backend's state on success
};

struct WaveOutDevice {
  const WaveOutBackend* backend;
  void* state;  // the backend's own
  WaveOutProc routine;
  DWORD_PTR instance;
};

// Installs the backend for the opens that follow; null restores the default.
void waveOutSetBackend(const WaveOutBackend* backend);
// For WOM_DONE marks the header done and no longer queued, then calls the
// device's completion routine with the message.
void waveOutNotify(HWAVEOUT device, UINT message, WAVEHDR* header);

// The SDL2 device layer's count of underruns since its last open: audio
// device callbacks that found the queue short and played silence in its place.
uint64_t waveOutUnderruns();
// Why the SDL2 device layer's last open failed, as SDL told it; empty text
// after a successful open.
const char* waveOutDeviceError();
// The SDL2 device layer's own delay, in samples, from a sample it takes off
// the queue to its sound, as far as the layer can tell: SDL's device buffer
// and, where the sound server is PulseAudio, the latency asked of it. 0 before
// the first open.
uint32_t waveOutDeviceLatency();

#endif  // _WIN32

/*
** Console services for the driver. consoleOpen prepares the console: on a
** POSIX terminal it switches to non-canonical, no-echo input until
** consoleClose (also run at exit and on the signals that end the process), and
** from then on SIGINT, SIGTERM and SIGHUP (on Windows, Ctrl-C and the requests
** to close the console, log off or shut down) arrive as a key press: an
** interrupt. When the input is not a terminal any byte read is a key; at its
** end consoleKeyWait returns at once and consoleKeyPoll reports no key from
** then on.
*/
void consoleOpen();
void consoleClose();
// The first argument after the program's name, or empty text.
const char* consoleFirstArgument(int argc, char** argv);
// Removes one pending key press, if any; never blocks.
bool consoleKeyPoll();
// Waits at most the given time for a key press and removes it; true if one
// came. A key ends the wait at once. A negative time sets no limit: the wait
// sleeps until a key, returning false only where the input has just ended.
bool consoleKeyPollFor(int milliseconds);
// Blocks until a key is pressed (or the input has ended).
void consoleKeyWait();

/*
** A key press and which key it was. A key that sends several bytes on a
** terminal (an escape sequence, a UTF-8 character) is one press: the cursor
** keys are told apart, Escape alone is `escape`, every other sequence is
** `other`. A printable ASCII character (the space included) is a
** `character`; control characters are `other`. An interrupt is one of the
** signals above (on Windows a control event); `signal` names it on POSIX
** and is 0 on Windows.
*/
enum class ConsoleKeyKind : uint8_t { none, character, up, down, left, right, escape, other,
                                      interrupt };
struct ConsoleKey {
  ConsoleKeyKind kind = ConsoleKeyKind::none;
  char character = 0;
  int signal = 0;
};
// As consoleKeyPollFor, with the key: kind `none` when the time ran out or
// the input has just ended.
ConsoleKey consoleReadKey(int milliseconds);
// Whether the input has ended for good (only interrupts are keys from then on).
bool consoleInputEnded();

void consoleSleep(int milliseconds);
/*
** Ends the process with the status once the console is restored and the
** standard library's exit handlers have run. On POSIX, after an interrupt
** was read as a key (consoleEndingSignal), the process ends by that signal
** instead, with its default action, so that a shell sees it as killed by
** the signal (a loop over several runs stops).
*/
[[noreturn]] void consoleExit(int status);
// The signal of the last interrupt read since consoleOpen, 0 when none (and
// always 0 on Windows).
int consoleEndingSignal();

/*
** The terminal standard output writes to, for the status display. Columns
** are 0 when standard output is no terminal, when the terminal does not tell
** its size (a bare pseudo-terminal, a serial line) and on Windows, where no
** display is drawn. consoleWatchOutputSize(true) starts watching for size
** changes (SIGWINCH) and false stops it; consoleOutputResized reports whether
** the size changed since it was last asked. consoleOutputInForeground is
** false while the program runs in the background of its terminal's job
** control, where it must not draw.
*/
int consoleOutputColumns();
void consoleWatchOutputSize(bool watch);
bool consoleOutputResized();
bool consoleOutputInForeground();
// Bytes written to standard output, when the program is in its terminal's
// foreground, by the handlers of the signals that stop or end it without a
// key (SIGTSTP, SIGQUIT, SIGPIPE) before they do: the status display's
// erasure. At most 511 bytes are kept; null or empty text sets none.
// consoleOutputFarewellSaid tells whether a handler has written it since it
// was last set (a stop erased the display, which then draws afresh).
void consoleSetOutputFarewell(const char* text);
bool consoleOutputFarewellSaid();
