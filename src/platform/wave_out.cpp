// The waveform-audio calls of our own layer: argument checks and the header
// flags, shared by every backend, and the choice of backend (SDL2's device
// by default, none at all in a build without it, or a test's).
#include "platform.h"

#include <atomic>
#include <cerrno>
#include <ctime>
#include <new>

#if !defined(_WIN32)

#if defined(KORVO_HAVE_SDL)
extern const WaveOutBackend waveOutSdlBackend;
static const WaveOutBackend* const defaultBackend = &waveOutSdlBackend;
#else
static MMRESULT noDeviceOpen(HWAVEOUT, const WAVEFORMATEX*) { return MMSYSERR_NODRIVER; }
static MMRESULT noDeviceCall(HWAVEOUT, WAVEHDR*) { return MMSYSERR_INVALHANDLE; }
static MMRESULT noDeviceStop(HWAVEOUT) { return MMSYSERR_INVALHANDLE; }
static const WaveOutBackend noDeviceBackend = {noDeviceOpen, nullptr,      nullptr,
                                               noDeviceCall, noDeviceStop, noDeviceStop};
static const WaveOutBackend* const defaultBackend = &noDeviceBackend;
uint64_t waveOutUnderruns() { return 0; }
const char* waveOutDeviceError() { return "built without an audio device layer"; }
uint32_t waveOutDeviceLatency() { return 0; }
#endif

static std::atomic<const WaveOutBackend*> chosenBackend{nullptr};

void waveOutSetBackend(const WaveOutBackend* backend) { chosenBackend.store(backend); }

/*
** The flags are changed here only, each change one atomic operation: the
** layer's delivery thread marks a header done while the caller's thread may be
** reading the same word. Whether a header is queued is WHDR_INQUEUE alone; it
** is set before the backend sees the header and cleared only when the header
** is handed back.
*/
static DWORD flagsOf(WAVEHDR* header) { return std::atomic_ref<DWORD>(header->dwFlags).load(); }
static void changeFlags(WAVEHDR* header, DWORD set, DWORD clear) {
  std::atomic_ref<DWORD> flags(header->dwFlags);
  DWORD seen = flags.load();
  while (!flags.compare_exchange_weak(seen, (seen & ~clear) | set)) {
  }
}

static bool headerUsable(WAVEHDR* header, UINT headerSize) {
  return header && headerSize >= sizeof(WAVEHDR);
}

MMRESULT waveOutOpen(HWAVEOUT* device, UINT deviceId, const WAVEFORMATEX* format,
                     DWORD_PTR callback, DWORD_PTR instance, DWORD openFlags) {
  if (!device || !format) return MMSYSERR_INVALPARAM;
  *device = nullptr;
  if (deviceId != WAVE_MAPPER) return MMSYSERR_NODRIVER;
  if (openFlags != CALLBACK_FUNCTION || callback == 0) return MMSYSERR_INVALPARAM;
  bool pcm16 = format->wFormatTag == WAVE_FORMAT_PCM && format->wBitsPerSample == 16 &&
               (format->nChannels == 1 || format->nChannels == 2) &&
               format->nSamplesPerSec >= 8000 && format->nSamplesPerSec <= 192000 &&
               format->nBlockAlign == 2 * format->nChannels;
  if (!pcm16) return WAVERR_BADFORMAT;

  // The interface hands every kind of notification target (a function, an
  // event, a thread, a window) over as one DWORD_PTR. With CALLBACK_FUNCTION,
  // the only kind taken here, it is the caller's completion routine cast to
  // an integer, and this cast gives the routine back: there is no pointer
  // made up from a number for the optimiser to lose track of.
  auto routine = reinterpret_cast<WaveOutProc>(callback);  // NOLINT(performance-no-int-to-ptr)
  const WaveOutBackend* backend = chosenBackend.load();
  auto* opened = new (std::nothrow)
      WaveOutDevice{backend ? backend : defaultBackend, nullptr, routine, instance};
  if (!opened) return MMSYSERR_NOMEM;
  MMRESULT result = opened->backend->open(opened, format);
  if (result != MMSYSERR_NOERROR) {
    delete opened;
    return result;
  }
  *device = opened;
  waveOutNotify(opened, WOM_OPEN, nullptr);
  return MMSYSERR_NOERROR;
}

MMRESULT waveOutPrepareHeader(HWAVEOUT device, WAVEHDR* header, UINT headerSize) {
  if (!device) return MMSYSERR_INVALHANDLE;
  if (!headerUsable(header, headerSize) || (!header->lpData && header->dwBufferLength))
    return MMSYSERR_INVALPARAM;
  if (flagsOf(header) & WHDR_PREPARED) return MMSYSERR_NOERROR;
  if (device->backend->prepare) device->backend->prepare(device, header);
  changeFlags(header, WHDR_PREPARED, 0);
  return MMSYSERR_NOERROR;
}

MMRESULT waveOutUnprepareHeader(HWAVEOUT device, WAVEHDR* header, UINT headerSize) {
  if (!device) return MMSYSERR_INVALHANDLE;
  if (!headerUsable(header, headerSize)) return MMSYSERR_INVALPARAM;
  DWORD flags = flagsOf(header);
  if (flags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
  if (!(flags & WHDR_PREPARED)) return MMSYSERR_NOERROR;
  if (device->backend->unprepare) device->backend->unprepare(device, header);
  changeFlags(header, 0, WHDR_PREPARED);
  return MMSYSERR_NOERROR;
}

MMRESULT waveOutWrite(HWAVEOUT device, WAVEHDR* header, UINT headerSize) {
  if (!device) return MMSYSERR_INVALHANDLE;
  if (!headerUsable(header, headerSize)) return MMSYSERR_INVALPARAM;
  DWORD flags = flagsOf(header);
  if (!(flags & WHDR_PREPARED)) return WAVERR_UNPREPARED;
  if (flags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
  changeFlags(header, WHDR_INQUEUE, WHDR_DONE);
  MMRESULT result = device->backend->write(device, header);
  if (result != MMSYSERR_NOERROR) changeFlags(header, 0, WHDR_INQUEUE);
  return result;
}

MMRESULT waveOutReset(HWAVEOUT device) {
  if (!device) return MMSYSERR_INVALHANDLE;
  return device->backend->reset(device);
}

MMRESULT waveOutClose(HWAVEOUT device) {
  if (!device) return MMSYSERR_INVALHANDLE;
  MMRESULT result = device->backend->close(device);
  if (result != MMSYSERR_NOERROR) return result;
  waveOutNotify(device, WOM_CLOSE, nullptr);
  delete device;
  return MMSYSERR_NOERROR;
}

void waveOutNotify(HWAVEOUT device, UINT message, WAVEHDR* header) {
  if (message == WOM_DONE && header) {
    changeFlags(header, WHDR_DONE, WHDR_INQUEUE);
  }
  device->routine(device, message, device->instance, reinterpret_cast<DWORD_PTR>(header), 0);
}

void Sleep(DWORD milliseconds) {
  timespec left{static_cast<time_t>(milliseconds / 1000),
                static_cast<long>(milliseconds % 1000) * 1000000L};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

#endif  // !_WIN32
