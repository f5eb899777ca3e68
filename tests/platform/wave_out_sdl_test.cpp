// Our waveform-audio layer over a real SDL2 audio device: SDL's disk driver,
// which plays in real time into a file, so that what the device received can
// be compared with what was written. Buffers must play strictly in order, come
// back once each from the layer's own thread, all come back from a reset
// before it returns, and a dry queue must play silence and count underruns.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform.h"
#include "temp_files.h"

namespace {

// Drives the waveOut calls from the test thread while a completion routine, running on another
// thread, records what comes back. The routine and the helpers share file-level state under
// completionLock. Tests open a device, prepare and write the headers of a Buffers object, poll
// with waitFor until enough completions are in, then reset and close. The fixture points SDL at a
// file in a temporary folder before anything is opened, and the playback test reads that file once
// the device is closed.
struct Completion {
  WAVEHDR* header;
  DWORD flags;
  std::thread::id thread;
};

std::mutex completionLock;
std::vector<Completion> completions;
std::vector<UINT> otherMessages;
HWAVEOUT routineDevice = nullptr;
// Starts as success, so the test that expects MMSYSERR_HANDLEBUSY fails if the routine never
// stores a result. Atomic because the test thread reads it without the lock.
std::atomic<MMRESULT> resetInRoutine{MMSYSERR_NOERROR};
// Guarded by completionLock. The routine clears it on first use, so one completion at most
// attempts the reset.
bool tryResetInRoutine = false;

void CALLBACK routine(HWAVEOUT device, UINT message, DWORD_PTR, DWORD_PTR param1, DWORD_PTR) {
  std::lock_guard<std::mutex> guard(completionLock);
  if (message != WOM_DONE) {
    otherMessages.push_back(message);
    return;
  }
  auto* header = reinterpret_cast<WAVEHDR*>(param1);
  // The flags are copied now, since the playback test unprepares the headers before it compares
  // them.
  completions.push_back({header, header->dwFlags, std::this_thread::get_id()});
  if (tryResetInRoutine) {
    tryResetInRoutine = false;
    // The lock is still held here, so whoever sees the new count through completed() also finds
    // the result of this call already stored.
    resetInRoutine = waveOutReset(device);
  }
  routineDevice = device;
}

size_t completed() {
  std::lock_guard<std::mutex> guard(completionLock);
  return completions.size();
}

bool waitFor(size_t count, int seconds = 10) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (completed() < count && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  // Counts again after the loop, so a completion that arrives right at the deadline still counts.
  // More completions than asked for also give true.
  return completed() >= count;
}

// The derived fields must agree with the rest: 1 channel of 16 bits is a block of 2 bytes, and
// 44100 blocks a second make 88200 bytes.
WAVEFORMATEX monoFormat() {
  WAVEFORMATEX format{};
  format.wFormatTag = WAVE_FORMAT_PCM;
  format.nChannels = 1;
  format.nSamplesPerSec = 44100;
  format.nAvgBytesPerSec = 88200;
  format.nBlockAlign = 2;
  format.wBitsPerSample = 16;
  return format;
}

class SdlLayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = std::make_unique<support::TempFolder>();
    rawFile = folder->path("device.raw");
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", rawFile.c_str(), 1);
    completions.clear();
    otherMessages.clear();
    waveOutSetBackend(nullptr);
  }
  void TearDown() override {
    folder.reset();
    unsetenv("SDL_AUDIODRIVER");
    unsetenv("SDL_DISKAUDIOFILE");
  }
  // A failed open is reported but does not stop the test, so callers must check the handle for
  // null before using it.
  HWAVEOUT open() {
    WAVEFORMATEX format = monoFormat();
    HWAVEOUT device = nullptr;
    EXPECT_EQ(waveOutOpen(&device, WAVE_MAPPER, &format, reinterpret_cast<DWORD_PTR>(&routine), 0,
                          CALLBACK_FUNCTION),
              MMSYSERR_NOERROR);
    return device;
  }
  std::vector<int16_t> deviceSamples() {
    std::vector<uint8_t> bytes = support::readFile(rawFile);
    // The division drops an odd last byte, so the copy below never reads past the bytes of the
    // file.
    std::vector<int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
  }
  std::unique_ptr<support::TempFolder> folder;
  std::string rawFile;
};

// Buffers of differing lengths, each sample telling its buffer and place.
struct Buffers {
  std::vector<std::vector<int16_t>> data;
  // Sized once in the constructor and never grown: the layer holds the addresses of these headers
  // while they are queued, and the tests compare completions against them.
  std::vector<WAVEHDR> headers;
  explicit Buffers(std::vector<size_t> lengths) : headers(lengths.size()) {
    for (size_t b = 0; b < lengths.size(); ++b) {
      std::vector<int16_t> samples(lengths[b]);
      // Sample 5 of buffer 0 is 1005 and sample 1499 of buffer 2 is 3499. No sample is 0, which
      // lets a test tell data from silence; up to 31 buffers fit in 16 bits.
      for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<int16_t>(1000 * (b + 1) + i % 1000);
      data.push_back(std::move(samples));
    }
    for (size_t b = 0; b < lengths.size(); ++b) {
      headers[b] = WAVEHDR{};
      headers[b].lpData = reinterpret_cast<char*>(data[b].data());
      // The length is in bytes: 700 samples give 1400.
      headers[b].dwBufferLength = static_cast<DWORD>(data[b].size() * 2);
    }
  }
};

TEST_F(SdlLayerTest, BuffersPlayInOrderAndComeBackOnceFromTheLayersThread) {
  HWAVEOUT device = open();
  ASSERT_NE(device, nullptr);
  // 10299 samples in all, about 0.23 seconds of sound, with one buffer of only 3 samples between
  // long ones.
  Buffers buffers({2048, 700, 1500, 2048, 3, 4000});
  for (auto& header : buffers.headers) {
    ASSERT_EQ(waveOutPrepareHeader(device, &header, sizeof header), MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutWrite(device, &header, sizeof header), MMSYSERR_NOERROR);
  }
  ASSERT_TRUE(waitFor(buffers.headers.size()));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the queue runs dry
  EXPECT_GT(waveOutUnderruns(), 0u);
  // The queue is already empty, so this reset must add no completions; the count checked below
  // would show them.
  ASSERT_EQ(waveOutReset(device), MMSYSERR_NOERROR);
  for (auto& header : buffers.headers)
    ASSERT_EQ(waveOutUnprepareHeader(device, &header, sizeof header), MMSYSERR_NOERROR);
  // Closing comes before the checks because they read completions and otherMessages without the
  // lock, which relies on the routine no longer running.
  ASSERT_EQ(waveOutClose(device), MMSYSERR_NOERROR);

  ASSERT_EQ(completions.size(), buffers.headers.size()) << "one WOM_DONE per buffer";
  for (size_t b = 0; b < completions.size(); ++b) {
    EXPECT_EQ(completions[b].header, &buffers.headers[b]) << "completion " << b;
    EXPECT_EQ(completions[b].flags, WHDR_PREPARED | WHDR_DONE) << "completion " << b;
    EXPECT_NE(completions[b].thread, std::this_thread::get_id());
  }
  EXPECT_EQ(otherMessages, (std::vector<UINT>{WOM_OPEN, WOM_CLOSE}));

  // The device got silence until the first write, then every buffer in order,
  // then the silence of the dry queue.
  std::vector<int16_t> played = deviceSamples();
  auto first = std::find_if(played.begin(), played.end(), [](int16_t s) { return s != 0; });
  std::vector<int16_t> expected;
  for (const auto& data : buffers.data) expected.insert(expected.end(), data.begin(), data.end());
  // Must stop the test on failure: std::equal below takes no end for the played samples and would
  // read past them. It also catches a file of pure silence, where first is the end.
  ASSERT_GE(played.end() - first, static_cast<long>(expected.size()));
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), first));
  EXPECT_TRUE(std::all_of(first + static_cast<long>(expected.size()), played.end(),
                          [](int16_t s) { return s == 0; }));
}

TEST_F(SdlLayerTest, ResetHandsBackEveryQueuedBufferBeforeItReturns) {
  HWAVEOUT device = open();
  ASSERT_NE(device, nullptr);
  // 16384 samples last about 0.37 seconds, so buffers are still queued when the close below is
  // tried.
  Buffers buffers(std::vector<size_t>(8, 2048));
  for (auto& header : buffers.headers) {
    waveOutPrepareHeader(device, &header, sizeof header);
    ASSERT_EQ(waveOutWrite(device, &header, sizeof header), MMSYSERR_NOERROR);
  }
  EXPECT_EQ(waveOutClose(device), WAVERR_STILLPLAYING);
  ASSERT_EQ(waveOutReset(device), MMSYSERR_NOERROR);
  // Deliberately no waitFor: the completions must all be there as soon as the reset returns.
  ASSERT_EQ(completed(), 8u);
  for (size_t b = 0; b < 8; ++b) {
    EXPECT_EQ(completions[b].header, &buffers.headers[b]);
    EXPECT_EQ(buffers.headers[b].dwFlags, WHDR_PREPARED | WHDR_DONE);
  }
  EXPECT_EQ(waveOutClose(device), MMSYSERR_NOERROR);
}

TEST_F(SdlLayerTest, RefusesWhatWouldBreakTheQueue) {
  HWAVEOUT device = open();
  ASSERT_NE(device, nullptr);
  Buffers buffers({2048, 2048});
  WAVEHDR& header = buffers.headers[0];
  EXPECT_EQ(waveOutWrite(device, &header, sizeof header), WAVERR_UNPREPARED);
  // A size one byte short is refused and the header stays usable, as the next call shows.
  EXPECT_EQ(waveOutPrepareHeader(device, &header, sizeof header - 1), MMSYSERR_INVALPARAM);
  ASSERT_EQ(waveOutPrepareHeader(device, &header, sizeof header), MMSYSERR_NOERROR);
  ASSERT_EQ(waveOutWrite(device, &header, sizeof header), MMSYSERR_NOERROR);
  // Both refusals depend on the header still being queued; its 2048 samples last about 46 ms.
  EXPECT_EQ(waveOutWrite(device, &header, sizeof header), WAVERR_STILLPLAYING);
  EXPECT_EQ(waveOutUnprepareHeader(device, &header, sizeof header), WAVERR_STILLPLAYING);
  // Reset may not be called from the completion routine.
  {
    std::lock_guard<std::mutex> guard(completionLock);
    // Has to be set before the only queued buffer completes, as no later completion would pick it
    // up.
    tryResetInRoutine = true;
  }
  ASSERT_TRUE(waitFor(1));
  EXPECT_EQ(resetInRoutine.load(), MMSYSERR_HANDLEBUSY);
  EXPECT_EQ(waveOutUnprepareHeader(device, &header, sizeof header), MMSYSERR_NOERROR);
  EXPECT_EQ(waveOutReset(device), MMSYSERR_NOERROR);
  EXPECT_EQ(waveOutClose(device), MMSYSERR_NOERROR);
  EXPECT_EQ(waveOutWrite(nullptr, &header, sizeof header), MMSYSERR_INVALHANDLE);
}

TEST_F(SdlLayerTest, OpenRefusesOtherFormatsAndMissingDevices) {
  struct Case {
    const char* what;
    void (*change)(WAVEFORMATEX&);
    MMRESULT expected;
  } cases[] = {
      {"8-bit samples", [](WAVEFORMATEX& f) { f.wBitsPerSample = 8; }, WAVERR_BADFORMAT},
      {"not PCM", [](WAVEFORMATEX& f) { f.wFormatTag = 3; }, WAVERR_BADFORMAT},
      {"six channels", [](WAVEFORMATEX& f) { f.nChannels = 6; }, WAVERR_BADFORMAT},
  };
  for (const Case& c : cases) {
    WAVEFORMATEX format = monoFormat();
    c.change(format);
    // A non-null start value, so that the null check below proves a refused open clears the
    // handle.
    HWAVEOUT device = reinterpret_cast<HWAVEOUT>(1);
    EXPECT_EQ(waveOutOpen(&device, WAVE_MAPPER, &format, reinterpret_cast<DWORD_PTR>(&routine), 0,
                          CALLBACK_FUNCTION),
              c.expected)
        << c.what;
    EXPECT_EQ(device, nullptr) << c.what;
  }
  // A sound server that is not there.
  setenv("SDL_AUDIODRIVER", "pulse", 1);
  // A socket path inside the test's own empty folder keeps a sound server running on the machine
  // from being reached.
  setenv("PULSE_SERVER", ("unix:" + folder->path("no-server")).c_str(), 1);
  WAVEFORMATEX format = monoFormat();
  HWAVEOUT device = nullptr;
  // Any error will do here; only success is ruled out.
  EXPECT_NE(waveOutOpen(&device, WAVE_MAPPER, &format, reinterpret_cast<DWORD_PTR>(&routine), 0,
                        CALLBACK_FUNCTION),
            MMSYSERR_NOERROR);
  EXPECT_EQ(device, nullptr);
  // TearDown does not remove this variable, so it is removed here.
  unsetenv("PULSE_SERVER");
}

}  // namespace
