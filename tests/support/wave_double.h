// A waveform-audio backend without a device, for the stream's tests. It
// counts the calls, records what each written buffer held, and hands buffers
// back when a test says so, or, once started, from a device thread of its own
// as fast as they are written.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "platform.h"

struct WaveDouble {
  // What the next calls answer.
  MMRESULT openResult = MMSYSERR_NOERROR;
  MMRESULT resetResult = MMSYSERR_NOERROR;  // the buffers are handed back all the same
  MMRESULT closeResult = MMSYSERR_NOERROR;
  bool recordWrites = true;  // keep a copy of every written buffer

  std::atomic<int> opens{0}, prepares{0}, unprepares{0}, writes{0}, resets{0}, closes{0};
  std::atomic<int> delivered{0};  // WOM_DONE messages sent

  struct Written {
    WAVEHDR* header;
    std::vector<uint8_t> bytes;
  };

  // Installs the double as the backend of the next open, with fresh counts.
  void install();
  void remove();

  // Hand-driven use, from the test's thread.
  int queued();
  bool completeOldest();           // false when nothing is queued
  void sendMessage(UINT message);  // any message, to the open device
  std::vector<Written> written();  // every write accepted so far, in order
  HWAVEOUT device();

  // A device thread that hands back each written buffer at once.
  void startDevice();
  void stopDevice();

  // Backend entries.
  MMRESULT open(HWAVEOUT device, const WAVEFORMATEX* format);
  MMRESULT write(HWAVEOUT device, WAVEHDR* header);
  MMRESULT reset(HWAVEOUT device);
  MMRESULT close(HWAVEOUT device);

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  HWAVEOUT device_ = nullptr;
  std::deque<WAVEHDR*> queue_;
  std::vector<Written> written_;
  bool delivering_ = false;
  bool running_ = false;
  std::thread thread_;
  void run();
};

extern WaveDouble waveDouble;
