// The wave output stream: a ring of four 4096-byte buffers kept queued with
// the platform's waveform-audio output. Each buffer the device has played is
// refilled by the RenderCallback and queued again, oldest first. All of a
// stream's state is its WaveStream record.
#include "waveout.h"

#include <cstdlib>
#include <cstring>

/*
** Two threads refill: the main thread (the four refills of waveOpen and of
** waveSilence) and the thread that delivers the device's completions. The
** refill lock makes each refill, and waveSilence as a whole, one step: it
** guards waveRender and its context, waveRingPos, the headers' data fields
** and the buffers' contents. The header flags are the platform's and are
** read atomically.
**
** The close detaches waveRender under the lock. Once it holds the lock no
** refill is under way, and every later one finds waveRender null and does
** nothing, so the buffers can be freed and, after waveClose, whatever the
** RenderCallback uses can go. The lock is never held across waveOutReset or
** waveOutClose: their completions run refills, which take it.
**
** Where the platform forbids output calls inside its completion routine (on
** Windows), the routine only counts the finished buffer and wakes a refill
** thread of the stream's own, which makes one refill per count; the ring
** order is kept because refills still take the slot at waveRingPos.
*/

static DWORD waveHeaderFlags(WaveStream& s, int slot) {
  return std::atomic_ref<DWORD>(s.waveHeaders[slot].dwFlags).load();
}

// Refills and queues the buffer at waveRingPos. Caller holds the refill lock.
static void waveSubmitNextLocked(WaveStream& s) {
  if (!s.waveRender) return;
  WAVEHDR* header = &s.waveHeaders[s.waveRingPos];
  if (waveHeaderFlags(s, s.waveRingPos) != 0)
    waveOutUnprepareHeader(s.waveDevice, header, sizeof(WAVEHDR));
  s.waveRender(s.renderContext, s.waveBuffers[s.waveRingPos], s.waveBufferBytes);
  header->lpData = reinterpret_cast<char*>(s.waveBuffers[s.waveRingPos]);
  header->dwBufferLength = static_cast<DWORD>(s.waveBufferBytes);
  waveOutPrepareHeader(s.waveDevice, header, sizeof(WAVEHDR));
  waveOutWrite(s.waveDevice, header, sizeof(WAVEHDR));
  s.waveRingPos = (s.waveRingPos + 1) % waveBufferCount;
}

static void waveSubmitNext(WaveStream& s) {
  std::lock_guard<std::mutex> guard(s.refillLock);
  waveSubmitNextLocked(s);
}

static void waveRefillLoop(WaveStream* s) {
  std::unique_lock<std::mutex> guard(s->pendingLock);
  for (;;) {
    s->pendingWake.wait(guard, [s] { return s->pendingRefills > 0 || s->refillerStop; });
    if (s->refillerStop) return;
    s->pendingRefills--;
    guard.unlock();
    waveSubmitNext(*s);
    guard.lock();
  }
}

static void waveStartRefiller(WaveStream& s) {
  s.pendingRefills = 0;
  s.refillerStop = false;
  s.refiller = std::thread(waveRefillLoop, &s);
  s.refillThreadUsed = true;
}

static void waveStopRefiller(WaveStream& s) {
  if (!s.refillThreadUsed) return;
  {
    std::lock_guard<std::mutex> guard(s.pendingLock);
    s.refillerStop = true;
  }
  s.pendingWake.notify_one();
  s.refiller.join();
  s.refillThreadUsed = false;
}

/*
** The completion routine; the instance value the device hands back is the
** stream's address. The finished header is not looked at: the device
** finishes buffers in the order they were queued, so it is the one at
** waveRingPos.
*/
static void CALLBACK waveDone(HWAVEOUT, UINT message, DWORD_PTR instance, DWORD_PTR, DWORD_PTR) {
  if (message != WOM_DONE) return;
  auto& s = *reinterpret_cast<WaveStream*>(instance);  // NOLINT(performance-no-int-to-ptr)
  if (!s.refillThreadUsed) {
    waveSubmitNext(s);
    return;
  }
  {
    std::lock_guard<std::mutex> guard(s.pendingLock);
    s.pendingRefills++;
  }
  s.pendingWake.notify_one();
}

void waveSetRefillThread(WaveStream& stream, bool ownThread) {
  if (!stream.waveIsOpen) stream.refillThreadWanted = ownThread;
}

void waveSetReporter(WaveStream& stream, WaveReporter reporter) {
  if (!stream.waveIsOpen) stream.reporter = reporter;
}

void waveSetChannels(WaveStream& stream, int channels) {
  if (!stream.waveIsOpen && (channels == 1 || channels == 2)) stream.channels = channels;
}

static void waveReport(const WaveStream& s, const char* message) {
  if (s.reporter) s.reporter(message);
}

static void waveFreeBuffers(WaveStream& s) {
  for (uint8_t*& buffer : s.waveBuffers) {
    std::free(buffer);
    buffer = nullptr;
  }
}

static void waveDetach(WaveStream& s) {
  std::lock_guard<std::mutex> guard(s.refillLock);
  s.waveRender = nullptr;
  s.renderContext = nullptr;
}

static bool waveAllocateBuffers(WaveStream& s) {
  bool allocated = true;
  for (int slot = 0; slot < waveBufferCount; ++slot) {
    s.waveBuffers[slot] =
        static_cast<uint8_t*>(std::malloc(static_cast<size_t>(s.waveBufferBytes)));
    s.waveHeaders[slot] = WAVEHDR{};
    if (s.waveBuffers[slot])
      std::memset(s.waveBuffers[slot], 0, static_cast<size_t>(s.waveBufferBytes));
    else
      allocated = false;
  }
  if (!allocated) waveFreeBuffers(s);
  return allocated;
}

bool waveOpen(WaveStream& stream, RenderCallback render, void* context) {
  WaveStream& s = stream;
  if (s.waveIsOpen || !render) return false;
  WAVEFORMATEX format{};
  {
    std::lock_guard<std::mutex> guard(s.refillLock);
    s.waveRender = render;
    s.renderContext = context;
    s.waveRingPos = 0;
  }
  s.waveBufferBytes = waveBufferSize * s.channels;

  format.wFormatTag = WAVE_FORMAT_PCM;
  format.nChannels = static_cast<WORD>(s.channels);
  format.nSamplesPerSec = 44100;
  format.nAvgBytesPerSec = 88200 * static_cast<DWORD>(s.channels);
  format.nBlockAlign = static_cast<WORD>(2 * s.channels);
  format.wBitsPerSample = 16;
  format.cbSize = 0;
  if (waveOutOpen(&s.waveDevice, WAVE_MAPPER, &format, reinterpret_cast<DWORD_PTR>(&waveDone),
                  reinterpret_cast<DWORD_PTR>(&s), CALLBACK_FUNCTION) != MMSYSERR_NOERROR) {
    waveDetach(s);
    return false;
  }
  if (!waveAllocateBuffers(s)) {
    waveOutClose(s.waveDevice);
    waveDetach(s);
    return false;
  }

  if (s.refillThreadWanted) waveStartRefiller(s);
  {
    std::lock_guard<std::mutex> guard(s.refillLock);
    s.waveRingPos = 0;
    for (int i = 0; i < waveBufferCount; ++i) waveSubmitNextLocked(s);
  }
  s.waveIsOpen = true;
  return true;
}

void waveSilence(WaveStream& stream) {
  WaveStream& s = stream;
  if (!s.waveIsOpen) return;
  std::lock_guard<std::mutex> guard(s.refillLock);
  for (uint8_t* buffer : s.waveBuffers)
    std::memset(buffer, 0, static_cast<size_t>(s.waveBufferBytes));
  for (int i = 0; i < waveBufferCount; ++i) waveSubmitNextLocked(s);
}

void waveClose(WaveStream& stream) {
  WaveStream& s = stream;
  if (!s.waveIsOpen) return;
  waveDetach(s);
  waveStopRefiller(s);
  /*
  ** On Windows the close pauses 20 ms between the detach and the reset. The
  ** pause is not what makes the close safe: the detach under the refill lock
  ** has already waited for any refill under way, and no later one queues
  ** anything. It is part of the close's fixed timing there (the time from a
  ** key to the program's end includes it), and the device goes on playing
  ** its queue meanwhile, which the stop's waveSilence has zero-filled. A
  ** wait on an event (the device's completions of the queue) would end up
  ** to four buffers, 186 ms, after the key and push the key-to-exit time
  ** past 200 ms; the reset hands the queue back at once.
  **
  ** Elsewhere the reset itself is the wait: our device layer's reset pauses
  ** SDL's device, which returns only once no device callback runs, so the
  ** pause would only delay the program's end.
  */
#if defined(_WIN32)
  Sleep(20);
#endif
  if (waveOutReset(s.waveDevice) != MMSYSERR_NOERROR) waveReport(s, "waveOutReset error!\n");
  for (int slot = 0; slot < waveBufferCount; ++slot) {
    if (waveHeaderFlags(s, slot) & WHDR_PREPARED)
      waveOutUnprepareHeader(s.waveDevice, &s.waveHeaders[slot], sizeof(WAVEHDR));
    std::free(s.waveBuffers[slot]);
    s.waveBuffers[slot] = nullptr;
  }
  if (waveOutClose(s.waveDevice) != MMSYSERR_NOERROR) waveReport(s, "waveOutClose error!\n");
  s.waveDevice = nullptr;
  s.waveIsOpen = false;
}
