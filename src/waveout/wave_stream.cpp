// The wave output stream: a ring of four 4096-byte buffers kept queued with
// the platform's waveform-audio output. Each buffer the device has played is
// refilled by the RenderCallback and queued again, oldest first.
#include "waveout.h"

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform.h"

static bool waveIsOpen = false;
static int32_t waveBufferBytes = waveBufferSize;
static int32_t waveRingPos = 0;
static HWAVEOUT waveDevice = nullptr;
static WAVEHDR waveHeaders[waveBufferCount];
static uint8_t* waveBuffers[waveBufferCount];
static RenderCallback waveRender = nullptr;
static WaveReporter waveReporter = nullptr;

/*
** Two threads refill: the main thread (the four refills of waveOpen and of
** waveSilence) and the thread that delivers the device's completions. The
** refill lock makes each refill, and waveSilence as a whole, one step: it
** guards waveRender, waveRingPos, the headers' data fields and the buffers'
** contents. The header flags are the platform's and are read atomically.
**
** The close detaches waveRender under the lock. Once it holds the lock no
** refill is under way, and every later one finds waveRender null and does
** nothing, so the buffers can be freed and, after waveClose, whatever the
** RenderCallback uses can go. The lock is never held across waveOutReset or
** waveOutClose: their completions run refills, which take it.
*/
static std::mutex waveLock;

/*
** Where the platform forbids output calls inside its completion routine (on
** Windows), the routine only counts the finished buffer and wakes a refill
** thread of the stream's own, which makes one refill per count; the ring order
** is kept because refills still take the slot at waveRingPos.
*/
#if defined(_WIN32)
static bool waveRefillThreadWanted = true;
#else
static bool waveRefillThreadWanted = false;
#endif
static std::atomic<bool> waveRefillThreadUsed{false};
static std::thread waveRefiller;
static std::mutex waveRefillLock;
static std::condition_variable waveRefillWake;
static int wavePendingRefills = 0;
static bool waveRefillStop = false;

static DWORD waveHeaderFlags(int slot) {
  return std::atomic_ref<DWORD>(waveHeaders[slot].dwFlags).load();
}

// Refills and queues the buffer at waveRingPos. Caller holds waveLock.
static void waveSubmitNextLocked() {
  if (!waveRender) return;
  WAVEHDR* header = &waveHeaders[waveRingPos];
  if (waveHeaderFlags(waveRingPos) != 0)
    waveOutUnprepareHeader(waveDevice, header, sizeof(WAVEHDR));
  waveRender(waveBuffers[waveRingPos], waveBufferBytes);
  header->lpData = reinterpret_cast<char*>(waveBuffers[waveRingPos]);
  header->dwBufferLength = static_cast<DWORD>(waveBufferBytes);
  waveOutPrepareHeader(waveDevice, header, sizeof(WAVEHDR));
  waveOutWrite(waveDevice, header, sizeof(WAVEHDR));
  waveRingPos = (waveRingPos + 1) % waveBufferCount;
}

static void waveSubmitNext() {
  std::lock_guard<std::mutex> guard(waveLock);
  waveSubmitNextLocked();
}

static void waveRefillLoop() {
  std::unique_lock<std::mutex> guard(waveRefillLock);
  for (;;) {
    waveRefillWake.wait(guard, [] { return wavePendingRefills > 0 || waveRefillStop; });
    if (waveRefillStop) return;
    wavePendingRefills--;
    guard.unlock();
    waveSubmitNext();
    guard.lock();
  }
}

static void waveStopRefiller() {
  if (!waveRefillThreadUsed) return;
  {
    std::lock_guard<std::mutex> guard(waveRefillLock);
    waveRefillStop = true;
  }
  waveRefillWake.notify_one();
  waveRefiller.join();
  waveRefillThreadUsed = false;
}

// The completion routine. The finished header is not looked at: the device
// finishes buffers in the order they were queued, so it is the one at
// waveRingPos.
static void CALLBACK waveDone(HWAVEOUT, UINT message, DWORD_PTR, DWORD_PTR, DWORD_PTR) {
  if (message != WOM_DONE) return;
  if (!waveRefillThreadUsed) {
    waveSubmitNext();
    return;
  }
  {
    std::lock_guard<std::mutex> guard(waveRefillLock);
    wavePendingRefills++;
  }
  waveRefillWake.notify_one();
}

void waveSetRefillThread(bool ownThread) {
  if (!waveIsOpen) waveRefillThreadWanted = ownThread;
}

void waveSetReporter(WaveReporter reporter) {
  if (!waveIsOpen) waveReporter = reporter;
}

static void waveReport(const char* message) {
  if (waveReporter) waveReporter(message);
}

static void waveFreeBuffers() {
  for (uint8_t*& buffer : waveBuffers) {
    std::free(buffer);
    buffer = nullptr;
  }
}

bool waveOpen(RenderCallback render) {
  if (waveIsOpen || !render) return false;
  WAVEFORMATEX format{};
  {
    std::lock_guard<std::mutex> guard(waveLock);
    waveRender = render;
    waveRingPos = 0;
  }
  waveBufferBytes = waveBufferSize;

  format.wFormatTag = WAVE_FORMAT_PCM;
  format.nChannels = 1;
  format.nSamplesPerSec = 44100;
  format.nAvgBytesPerSec = 88200;
  format.nBlockAlign = 2;
  format.wBitsPerSample = 16;
  format.cbSize = 0;
  if (waveOutOpen(&waveDevice, WAVE_MAPPER, &format, reinterpret_cast<DWORD_PTR>(&waveDone), 0,
                  CALLBACK_FUNCTION) != MMSYSERR_NOERROR) {
    std::lock_guard<std::mutex> guard(waveLock);
    waveRender = nullptr;
    return false;
  }

  bool allocated = true;
  for (int slot = 0; slot < waveBufferCount; ++slot) {
    waveBuffers[slot] = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(waveBufferBytes)));
    waveHeaders[slot] = WAVEHDR{};
    if (waveBuffers[slot])
      std::memset(waveBuffers[slot], 0, static_cast<size_t>(waveBufferBytes));
    else
      allocated = false;
  }
  if (!allocated) {
    waveFreeBuffers();
    waveOutClose(waveDevice);
    std::lock_guard<std::mutex> guard(waveLock);
    waveRender = nullptr;
    return false;
  }

  if (waveRefillThreadWanted) {
    wavePendingRefills = 0;
    waveRefillStop = false;
    waveRefiller = std::thread(waveRefillLoop);
    waveRefillThreadUsed = true;
  }
  {
    std::lock_guard<std::mutex> guard(waveLock);
    waveRingPos = 0;
    for (int i = 0; i < waveBufferCount; ++i) waveSubmitNextLocked();
  }
  waveIsOpen = true;
  return true;
}

void waveSilence() {
  if (!waveIsOpen) return;
  std::lock_guard<std::mutex> guard(waveLock);
  for (uint8_t* buffer : waveBuffers) std::memset(buffer, 0, static_cast<size_t>(waveBufferBytes));
  for (int i = 0; i < waveBufferCount; ++i) waveSubmitNextLocked();
}

void waveClose() {
  if (!waveIsOpen) return;
  {
    std::lock_guard<std::mutex> guard(waveLock);
    waveRender = nullptr;
  }
  waveStopRefiller();
  /*
  ** The close pauses 20 ms between the detach and the reset. The pause is not
  ** what makes the close safe: the detach under the refill lock has already
  ** waited for any refill under way, and no later one queues anything. It is
  ** part of the close's fixed timing (the time from a key to the program's
  ** end includes it), and the device goes on playing its queue meanwhile,
  ** which playerStop's waveSilence has zero-filled. A wait on an event (the
  ** device's completions of the queue) would end up to four buffers, 186 ms,
  ** after the key and push the key-to-exit time past 200 ms; the reset hands
  ** the queue back at once.
  */
  Sleep(20);
  if (waveOutReset(waveDevice) != MMSYSERR_NOERROR) waveReport("waveOutReset error!\n");
  for (int slot = 0; slot < waveBufferCount; ++slot) {
    if (waveHeaderFlags(slot) & WHDR_PREPARED)
      waveOutUnprepareHeader(waveDevice, &waveHeaders[slot], sizeof(WAVEHDR));
    std::free(waveBuffers[slot]);
    waveBuffers[slot] = nullptr;
  }
  if (waveOutClose(waveDevice) != MMSYSERR_NOERROR) waveReport("waveOutClose error!\n");
  waveIsOpen = false;
}
