// The default waveform-audio backend: SDL2's audio device (the system's
// default output; SDL picks PipeWire, PulseAudio or ALSA). SDL's callback
// pulls the written buffers' samples in order and hands back the buffers it
// has used up; a reset hands the queue back from a delivery thread of ours.
#include <SDL.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "platform.h"

/*
** One open device. Three threads meet here: the caller's (write, reset,
** close), SDL's audio thread (pullSamples) and our delivery thread
** (deliverDone). Everything below `lock` is guarded by it, and no SDL call
** and no completion routine is ever made while it is held: SDL's thread holds
** SDL's own device lock while it waits for ours, and a routine writes the next
** buffer, which takes ours.
**
** A written buffer's samples are copied into its queue entry at once, so SDL's
** thread never reads memory the caller may be changing. An entry leaves the
** queue when SDL has taken its last byte; SDL's thread hands it back itself,
** once it has let go of our lock, so a played buffer costs no wake-up of
** another thread (each one costs more than refilling the buffer). A reset
** moves every queued entry to `done`, for the delivery thread. Both keep the
** order of writing, so buffers come back in the order they were written.
**
** A routine that SDL's thread runs is inside SDL's device callback, with
** SDL's device lock held. What it may call takes no more than our lock, and
** the one SDL call a write makes (unpausing, when the device was idle) is
** made only while the device is paused, when SDL runs no callback. A reset
** pauses the device first, which waits for the callback under way, routine
** and all.
*/
namespace {

constexpr int queueCapacity = 32;
/*
** Every wake-up of SDL's audio thread costs more than the work it wakes for,
** so the wake-ups are kept few, and closing the device is kept short: SDL
** sleeps twice its device buffer "for the audio to drain" before its thread
** ends, and a key must end korvo quickly.
**
** With PulseAudio (a PipeWire desktop's sound server answers as one) the
** server's requests set the wake-ups, not the device buffer: SDL writes what
** the server asked for and sleeps until it asks again, running as many
** device callbacks as that takes in one wake-up. The requests come every
** quarter of the latency the client asks for, but at most every 20 ms: SDL
** asks for one device buffer's worth unless the client's PULSE_LATENCY_MSEC
** says otherwise, so that is set (when the user has not set it) to 80 ms,
** the least latency whose requests are 20 ms apart. The device buffer is
** then small, 512 samples (11.6 ms), so the close sleeps 22 ms; a close also
** waits for the thread's next request, at most 20 ms. It is no smaller: at
** 256 samples the server now and then loses the last few hundred samples
** queued before a song change. With the other drivers
** (ALSA, the dummy and disk drivers) each callback is a wake-up of its own,
** so the buffer there is 1024 samples, one callback every 23 ms. Neither
** changes a sample; latencyOf tells the status display both.
*/
constexpr int serverDeviceSamples = 512;
constexpr int deviceSamples = 1024;
constexpr const char* serverLatencyMs = "80";

bool pulseDriver() {
  const char* driver = SDL_GetCurrentAudioDriver();
  return driver && std::strcmp(driver, "pulseaudio") == 0;
}

struct QueueEntry {
  WAVEHDR* header = nullptr;
  std::vector<uint8_t> bytes;
  size_t taken = 0;
};

struct SdlDevice {
  SDL_AudioDeviceID id = 0;
  HWAVEOUT device = nullptr;
  std::thread deliverer;

  std::mutex lock;
  std::condition_variable wakeDeliverer;
  std::condition_variable delivered;
  std::array<QueueEntry, queueCapacity> queue;
  int queueHead = 0;
  int queueCount = 0;
  std::array<WAVEHDR*, queueCapacity> done{};
  int doneHead = 0;
  int doneCount = 0;
  bool delivering = false;
  int handing = 0;  // used-up buffers SDL's thread is handing back
  bool running = false;  // written to since the open or the last reset
  bool stopping = false;
};

std::atomic<uint64_t> underruns{0};
std::atomic<uint32_t> deviceLatency{0};

uint32_t latencyOf(const SDL_AudioSpec& have) {
  uint32_t samples = have.samples;
  const char* asked = std::getenv("PULSE_LATENCY_MSEC");
  if (pulseDriver() && asked && std::atoi(asked) > 0)
    samples += static_cast<uint32_t>(std::atoi(asked)) * static_cast<uint32_t>(have.freq) / 1000;
  return samples;
}
std::string deviceError;  // why the last open failed; the opening thread's

// The device whose completion routine this thread runs now, if any: a
// reset or close from inside the routine is refused.
thread_local const SdlDevice* deliveringFor = nullptr;

void deliver(SdlDevice& d, WAVEHDR* header) {
  deliveringFor = &d;
  waveOutNotify(d.device, WOM_DONE, header);
  deliveringFor = nullptr;
}

// Takes the head off the queue. Caller holds the lock.
void popHead(SdlDevice& d) {
  d.queue[d.queueHead].header = nullptr;
  d.queueHead = (d.queueHead + 1) % queueCapacity;
  d.queueCount--;
}

// Moves the head of the queue to the done list. Caller holds the lock.
void retireHead(SdlDevice& d) {
  d.done[(d.doneHead + d.doneCount) % queueCapacity] = d.queue[d.queueHead].header;
  d.doneCount++;
  popHead(d);
}

void SDLCALL pullSamples(void* userdata, Uint8* stream, int length) {
  auto& d = *static_cast<SdlDevice*>(userdata);
  size_t wanted = static_cast<size_t>(length);
  size_t filled = 0;
  std::array<WAVEHDR*, queueCapacity> used{};
  int usedCount = 0;
  bool running;
  {
    std::lock_guard<std::mutex> guard(d.lock);
    running = d.running;
    while (filled < wanted && d.queueCount > 0) {
      QueueEntry& entry = d.queue[d.queueHead];
      size_t part = std::min(wanted - filled, entry.bytes.size() - entry.taken);
      std::memcpy(stream + filled, entry.bytes.data() + entry.taken, part);
      filled += part;
      entry.taken += part;
      if (entry.taken == entry.bytes.size()) {
        used[usedCount++] = entry.header;
        popHead(d);
      }
    }
    d.handing += usedCount;
  }
  if (filled < wanted) {
    std::memset(stream + filled, 0, wanted - filled);
    if (running) underruns.fetch_add(1, std::memory_order_relaxed);
  }
  if (usedCount == 0) return;
  for (int i = 0; i < usedCount; ++i) deliver(d, used[i]);
  std::lock_guard<std::mutex> guard(d.lock);
  d.handing -= usedCount;
}

void deliverDone(SdlDevice* d) {
  std::unique_lock<std::mutex> guard(d->lock);
  for (;;) {
    d->wakeDeliverer.wait(guard, [d] { return d->doneCount > 0 || d->stopping; });
    if (d->doneCount == 0) return;  // stopping, nothing left
    WAVEHDR* header = d->done[d->doneHead];
    d->doneHead = (d->doneHead + 1) % queueCapacity;
    d->doneCount--;
    d->delivering = true;
    guard.unlock();
    deliver(*d, header);
    guard.lock();
    d->delivering = false;
    d->delivered.notify_all();
  }
}

SdlDevice* stateOf(HWAVEOUT device) { return static_cast<SdlDevice*>(device->state); }
bool onDeliverer(SdlDevice* d) { return deliveringFor == d; }

/*
** The audio libraries under SDL print their own complaints on standard error
** while a device is being found (the ALSA library's "ALSA lib ..." lines when
** there is no sound card). The program's own lines are all a user is meant to
** see, and SDL's reason is kept in deviceError, so while SDL starts and opens
** the device the process's standard error points at /dev/null.
*/
class QuietStandardError {
 public:
  QuietStandardError() {
    std::fflush(stderr);
    int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) {
      saved_ = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
      if (saved_ >= 0) dup2(null, STDERR_FILENO);
      close(null);
    }
  }
  ~QuietStandardError() {
    if (saved_ < 0) return;
    dup2(saved_, STDERR_FILENO);
    close(saved_);
  }
  QuietStandardError(const QuietStandardError&) = delete;
  QuietStandardError& operator=(const QuietStandardError&) = delete;

 private:
  int saved_ = -1;
};

MMRESULT sdlOpen(HWAVEOUT device, const WAVEFORMATEX* format) {
  QuietStandardError quiet;
  setenv("PULSE_LATENCY_MSEC", serverLatencyMs, 0);
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  SDL_SetHint(SDL_HINT_AUDIO_DEVICE_APP_NAME, "korvo");
  deviceError.clear();
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    deviceError = std::string("audio init: ") + SDL_GetError();
    return MMSYSERR_NODRIVER;
  }
  auto* d = new (std::nothrow) SdlDevice;
  if (!d) {
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return MMSYSERR_NOMEM;
  }
  d->device = device;
  SDL_AudioSpec want{};
  want.freq = static_cast<int>(format->nSamplesPerSec);
  want.format = AUDIO_S16LSB;
  want.channels = static_cast<Uint8>(format->nChannels);
  want.samples = pulseDriver() ? serverDeviceSamples : deviceSamples;
  want.callback = pullSamples;
  want.userdata = d;
  SDL_AudioSpec have{};
  // No allowed changes: SDL converts to whatever the device takes, so the
  // samples reach a device of our own format untouched.
  d->id = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (d->id == 0) {
    deviceError = std::string("audio device: ") + SDL_GetError();
    delete d;
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return MMSYSERR_NODRIVER;
  }
  device->state = d;
  underruns.store(0);
  deviceLatency.store(latencyOf(have));
  d->deliverer = std::thread(deliverDone, d);
  return MMSYSERR_NOERROR;
}

MMRESULT sdlWrite(HWAVEOUT device, WAVEHDR* header) {
  SdlDevice* d = stateOf(device);
  bool start;
  {
    std::lock_guard<std::mutex> guard(d->lock);
    if (d->queueCount == queueCapacity) return MMSYSERR_NOMEM;
    QueueEntry& entry = d->queue[(d->queueHead + d->queueCount) % queueCapacity];
    entry.header = header;
    entry.bytes.assign(header->lpData, header->lpData + header->dwBufferLength);
    entry.taken = 0;
    d->queueCount++;
    start = !d->running;
    d->running = true;
  }
  if (start) SDL_PauseAudioDevice(d->id, 0);
  return MMSYSERR_NOERROR;
}

MMRESULT sdlReset(HWAVEOUT device) {
  SdlDevice* d = stateOf(device);
  if (onDeliverer(d)) return MMSYSERR_HANDLEBUSY;
  // Pausing waits for a callback under way, so none runs below.
  SDL_PauseAudioDevice(d->id, 1);
  std::unique_lock<std::mutex> guard(d->lock);
  d->running = false;
  while (d->queueCount > 0) retireHead(*d);
  d->wakeDeliverer.notify_one();
  d->delivered.wait(guard, [d] { return d->doneCount == 0 && !d->delivering; });
  return MMSYSERR_NOERROR;
}

MMRESULT sdlClose(HWAVEOUT device) {
  SdlDevice* d = stateOf(device);
  if (onDeliverer(d)) return MMSYSERR_HANDLEBUSY;
  {
    std::lock_guard<std::mutex> guard(d->lock);
    if (d->queueCount > 0 || d->doneCount > 0 || d->delivering || d->handing > 0)
      return WAVERR_STILLPLAYING;
    d->stopping = true;
  }
  d->wakeDeliverer.notify_one();
  d->deliverer.join();
  SDL_CloseAudioDevice(d->id);
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
  delete d;
  device->state = nullptr;
  return MMSYSERR_NOERROR;
}

}  // namespace

extern const WaveOutBackend waveOutSdlBackend = {sdlOpen,  nullptr,  nullptr,
                                                 sdlWrite, sdlReset, sdlClose};

uint64_t waveOutUnderruns() { return underruns.load(); }
const char* waveOutDeviceError() { return deviceError.c_str(); }
uint32_t waveOutDeviceLatency() { return deviceLatency.load(); }
