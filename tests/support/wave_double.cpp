// The device-less waveform-audio backend of the stream's tests; see
// wave_double.h. Completions are never delivered with its lock held, as in
// the real layer, so a completion routine may write the next buffer.
#include "wave_double.h"

// Plays the part of a waveform-audio device behind a table of plain functions, which reach their
// state through this one object. A written buffer waits in queue_ until completeOldest, reset or
// the device thread hands it back through waveOutNotify. lock_ guards the queue, the device and
// the records, and is released before each notification. delivering_ keeps reset and the device
// thread from handing buffers back at the same time.
WaveDouble waveDouble;

namespace {
MMRESULT doubleOpen(HWAVEOUT d, const WAVEFORMATEX* f) { return waveDouble.open(d, f); }
void doublePrepare(HWAVEOUT, WAVEHDR*) { waveDouble.prepares++; }
void doubleUnprepare(HWAVEOUT, WAVEHDR*) { waveDouble.unprepares++; }
MMRESULT doubleWrite(HWAVEOUT d, WAVEHDR* h) { return waveDouble.write(d, h); }
MMRESULT doubleReset(HWAVEOUT d) { return waveDouble.reset(d); }
MMRESULT doubleClose(HWAVEOUT d) { return waveDouble.close(d); }
const WaveOutBackend doubleBackend = {doubleOpen,  doublePrepare, doubleUnprepare,
                                      doubleWrite, doubleReset,   doubleClose};
}  // namespace

// The device thread is joined first, so it delivers nothing while the counts and the queue are
// cleared.
void WaveDouble::install() {
  stopDevice();
  openResult = resetResult = closeResult = MMSYSERR_NOERROR;
  recordWrites = true;
  for (auto* count : {&opens, &prepares, &unprepares, &writes, &resets, &closes, &delivered})
    count->store(0);
  {
    std::lock_guard<std::mutex> guard(lock_);
    device_ = nullptr;
    queue_.clear();
    written_.clear();
  }
  waveOutSetBackend(&doubleBackend);
}

void WaveDouble::remove() {
  stopDevice();
  waveOutSetBackend(nullptr);
}

MMRESULT WaveDouble::open(HWAVEOUT device, const WAVEFORMATEX*) {
  opens++;
  // A refused open is counted but leaves device_ and the queue as they were.
  if (openResult != MMSYSERR_NOERROR) return openResult;
  std::lock_guard<std::mutex> guard(lock_);
  device_ = device;
  queue_.clear();
  return MMSYSERR_NOERROR;
}

MMRESULT WaveDouble::write(HWAVEOUT, WAVEHDR* header) {
  writes++;
  {
    std::lock_guard<std::mutex> guard(lock_);
    queue_.push_back(header);
    if (recordWrites) {
      auto* bytes = reinterpret_cast<const uint8_t*>(header->lpData);
      // The bytes are copied now, since the caller may refill the buffer once it is handed back.
      written_.push_back({header, std::vector<uint8_t>(bytes, bytes + header->dwBufferLength)});
    }
  }
  changed_.notify_all();
  return MMSYSERR_NOERROR;
}

// Must not be called from a completion routine that the device thread or another reset is running:
// delivering_ stays true until that routine returns, so the wait would never end.
MMRESULT WaveDouble::reset(HWAVEOUT device) {
  resets++;
  std::deque<WAVEHDR*> handedBack;
  {
    std::unique_lock<std::mutex> guard(lock_);
    changed_.wait(guard, [this] { return !delivering_; });
    handedBack.swap(queue_);
    delivering_ = true;
  }
  for (WAVEHDR* header : handedBack) {
    delivered++;
    waveOutNotify(device, WOM_DONE, header);
  }
  {
    std::lock_guard<std::mutex> guard(lock_);
    delivering_ = false;
  }
  changed_.notify_all();
  return resetResult;
}

MMRESULT WaveDouble::close(HWAVEOUT) {
  closes++;
  std::lock_guard<std::mutex> guard(lock_);
  // Buffers still queued take precedence over closeResult: the device stays open until reset or
  // completions have emptied the queue.
  if (!queue_.empty()) return WAVERR_STILLPLAYING;
  if (closeResult != MMSYSERR_NOERROR) return closeResult;
  device_ = nullptr;
  return MMSYSERR_NOERROR;
}

int WaveDouble::queued() {
  std::lock_guard<std::mutex> guard(lock_);
  return static_cast<int>(queue_.size());
}

bool WaveDouble::completeOldest() {
  WAVEHDR* header;
  HWAVEOUT device;
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (queue_.empty()) return false;
    header = queue_.front();
    queue_.pop_front();
    device = device_;
  }
  // Counted before the notification, so the routine it runs already sees the new count.
  delivered++;
  waveOutNotify(device, WOM_DONE, header);
  return true;
}

void WaveDouble::sendMessage(UINT message) { waveOutNotify(device(), message, nullptr); }

std::vector<WaveDouble::Written> WaveDouble::written() {
  std::lock_guard<std::mutex> guard(lock_);
  return written_;
}

HWAVEOUT WaveDouble::device() {
  std::lock_guard<std::mutex> guard(lock_);
  return device_;
}

void WaveDouble::startDevice() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (running_) return;
    running_ = true;
  }
  thread_ = std::thread([this] { run(); });
}

void WaveDouble::stopDevice() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (!running_) return;
    running_ = false;
  }
  changed_.notify_all();
  // Joined without lock_, which run needs in order to wake and return. Buffers still queued then
  // stay queued.
  thread_.join();
}

void WaveDouble::run() {
  std::unique_lock<std::mutex> guard(lock_);
  for (;;) {
    changed_.wait(guard, [this] { return !running_ || (!queue_.empty() && !delivering_); });
    if (!running_) return;
    WAVEHDR* header = queue_.front();
    queue_.pop_front();
    HWAVEOUT device = device_;
    delivering_ = true;
    guard.unlock();
    delivered++;
    waveOutNotify(device, WOM_DONE, header);
    guard.lock();
    delivering_ = false;
    // Wakes a reset that is waiting for this delivery to finish.
    changed_.notify_all();
  }
}
