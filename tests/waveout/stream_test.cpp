// The wave output stream against the device-less test backend: the initial
// refills, the ring order of the refills that completions drive, silence,
// the close sequence with its messages, and the refill thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform.h"
#include "wave_double.h"
#include "waveout.h"

namespace {

// What the RenderCallback saw, the context it is given: each call and,
// while `writes` is set, the buffer filled with the call's number (so every
// block is told apart).
struct Recorder {
  std::mutex lock;
  std::vector<uint8_t*> targets;
  std::vector<int32_t> counts;
  std::vector<std::thread::id> threads;
  bool writes = false;

  size_t calls() {
    std::lock_guard<std::mutex> guard(lock);
    return targets.size();
  }
};

void recordingRender(void* context, uint8_t* destination, int32_t byteCount) {
  auto& r = *static_cast<Recorder*>(context);
  std::lock_guard<std::mutex> guard(r.lock);
  r.targets.push_back(destination);
  r.counts.push_back(byteCount);
  r.threads.push_back(std::this_thread::get_id());
  if (r.writes) {
    auto* samples = reinterpret_cast<int16_t*>(destination);
    std::fill(samples, samples + byteCount / 2, static_cast<int16_t>(r.targets.size()));
  }
}

bool allZero(const uint8_t* bytes, size_t count) {
  return std::all_of(bytes, bytes + count, [](uint8_t b) { return b == 0; });
}

class StreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    waveDouble.install();
    waveSetRefillThread(stream, false);
  }
  void TearDown() override {
    waveClose(stream);
    waveDouble.remove();
  }
  bool open() { return waveOpen(stream, recordingRender, &rec); }
  // The slot each render call filled, by its buffer's place among the four
  // buffers of the open.
  std::vector<int> slotsRendered() {
    std::vector<int> slots;
    for (uint8_t* target : rec.targets) {
      auto at = std::find(rec.targets.begin(), rec.targets.begin() + 4, target);
      slots.push_back(static_cast<int>(at - rec.targets.begin()));
    }
    return slots;
  }
  Recorder rec;
  WaveStream stream;
};

TEST_F(StreamTest, OpenQueuesFourSilentBuffersInSlotOrder) {
  ASSERT_TRUE(open());
  ASSERT_EQ(rec.calls(), 4u);
  EXPECT_EQ(std::vector<int32_t>(4, 4096), rec.counts);
  // Four different buffers, one per slot.
  std::vector<uint8_t*> distinct(rec.targets);
  std::sort(distinct.begin(), distinct.end());
  EXPECT_EQ(std::unique(distinct.begin(), distinct.end()), distinct.end());

  auto written = waveDouble.written();
  ASSERT_EQ(written.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(reinterpret_cast<uint8_t*>(written[i].header->lpData), rec.targets[i]);
    ASSERT_EQ(written[i].bytes.size(), 4096u);
    EXPECT_TRUE(allZero(written[i].bytes.data(), 4096)) << "buffer " << i;
    EXPECT_EQ(written[i].header->dwFlags, WHDR_PREPARED | WHDR_INQUEUE);
  }
  EXPECT_EQ(waveDouble.queued(), 4);
  EXPECT_FALSE(open()) << "a second open while open";
}

TEST_F(StreamTest, EachCompletionRefillsTheOldestBufferOnce) {
  rec.writes = true;
  ASSERT_TRUE(open());
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(waveDouble.completeOldest());

  EXPECT_EQ(slotsRendered(), (std::vector<int>{0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0, 1}));
  EXPECT_EQ(waveDouble.queued(), 4);
  // The device got the blocks in the order they were rendered, each whole.
  auto written = waveDouble.written();
  ASSERT_EQ(written.size(), 14u);
  for (size_t i = 0; i < written.size(); ++i) {
    auto* samples = reinterpret_cast<const int16_t*>(written[i].bytes.data());
    EXPECT_TRUE(std::all_of(samples, samples + 2048,
                            [i](int16_t s) { return s == static_cast<int16_t>(i + 1); }))
        << "write " << i;
  }
  // A played buffer is unprepared before it is prepared again.
  EXPECT_EQ(waveDouble.unprepares.load(), 10);
  EXPECT_EQ(waveDouble.prepares.load(), 14);
}

TEST_F(StreamTest, MessagesOtherThanDoneChangeNothing) {
  ASSERT_TRUE(open());
  for (UINT message : {WOM_OPEN, WOM_CLOSE, 0u, WOM_DONE + 1}) waveDouble.sendMessage(message);
  EXPECT_EQ(rec.calls(), 4u);
  EXPECT_EQ(waveDouble.writes.load(), 4);
}

TEST_F(StreamTest, SilenceZeroesEveryBufferAndKeepsTheRingPosition) {
  rec.writes = true;
  ASSERT_TRUE(open());
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(waveDouble.completeOldest());
  ASSERT_EQ(slotsRendered().back(), 1);  // the next refill takes slot 2

  rec.writes = false;  // the player is idle from here on
  waveSilence(stream);
  ASSERT_EQ(rec.calls(), 14u);
  for (int slot = 0; slot < 4; ++slot)
    EXPECT_TRUE(allZero(rec.targets[slot], 4096)) << "slot " << slot;
  auto slots = slotsRendered();
  EXPECT_EQ(std::vector<int>(slots.begin() + 10, slots.end()), (std::vector<int>{2, 3, 0, 1}));

  ASSERT_TRUE(waveDouble.completeOldest());
  EXPECT_EQ(slotsRendered().back(), 2);
}

TEST_F(StreamTest, CloseHandsBackEveryBufferWithoutRendering) {
  ASSERT_TRUE(open());
  ASSERT_TRUE(waveDouble.completeOldest());
  testing::internal::CaptureStdout();
  waveClose(stream);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

  EXPECT_EQ(rec.calls(), 5u) << "the reset's completions must not refill";
  EXPECT_EQ(waveDouble.resets.load(), 1);
  EXPECT_EQ(waveDouble.delivered.load(), 5);
  EXPECT_EQ(waveDouble.writes.load(), 5);
  EXPECT_EQ(waveDouble.closes.load(), 1);
  // Every header was prepared once more than it was unprepared before the
  // close; the close unprepares the four that remain.
  EXPECT_EQ(waveDouble.prepares.load() - waveDouble.unprepares.load(), 0);
  for (const auto& w : waveDouble.written()) EXPECT_EQ(w.header->dwFlags, WHDR_DONE);

  // A closed stream: close, silence and stray completions do nothing.
  waveClose(stream);
  waveSilence(stream);
  EXPECT_EQ(waveDouble.resets.load(), 1);
  EXPECT_EQ(waveDouble.closes.load(), 1);
  EXPECT_EQ(rec.calls(), 5u);
}

TEST_F(StreamTest, FailedOpenLeavesTheStreamClosed) {
  waveDouble.openResult = MMSYSERR_NODRIVER;
  EXPECT_FALSE(open());
  EXPECT_EQ(rec.calls(), 0u);
  waveSilence(stream);
  waveClose(stream);
  EXPECT_EQ(rec.calls(), 0u);
  EXPECT_EQ(waveDouble.writes.load() + waveDouble.resets.load() + waveDouble.closes.load(), 0);

  waveDouble.openResult = MMSYSERR_NOERROR;
  EXPECT_TRUE(open()) << "the stream opens after a failed open";
}

std::string reported;
void recordReport(const char* message) { reported += message; }

TEST_F(StreamTest, CloseFailuresAreReportedAndTheCloseGoesOn) {
  struct Case {
    MMRESULT reset, close;
    const char* told;
  } cases[] = {
      {MMSYSERR_ERROR, MMSYSERR_NOERROR, "waveOutReset error!\n"},
      {MMSYSERR_NOERROR, MMSYSERR_ERROR, "waveOutClose error!\n"},
      {MMSYSERR_ERROR, MMSYSERR_ERROR, "waveOutReset error!\nwaveOutClose error!\n"},
  };
  for (bool withReporter : {true, false}) {
    waveSetReporter(stream, withReporter ? recordReport : nullptr);
    for (const Case& c : cases) {
      SCOPED_TRACE(withReporter ? "reporter set" : "no reporter");
      waveDouble.install();
      ASSERT_TRUE(open());
      waveDouble.resetResult = c.reset;
      waveDouble.closeResult = c.close;
      reported.clear();
      testing::internal::CaptureStdout();
      waveClose(stream);
      EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "the stream prints nothing";
      EXPECT_EQ(reported, withReporter ? c.told : "");
      EXPECT_EQ(waveDouble.closes.load(), 1) << c.told;
      EXPECT_EQ(waveDouble.prepares.load(), waveDouble.unprepares.load()) << c.told;
      // The stream counts as closed either way.
      waveClose(stream);
      EXPECT_EQ(waveDouble.closes.load(), 1) << c.told;
      if (c.close != MMSYSERR_NOERROR) {  // the device the stream gave up on
        waveDouble.closeResult = MMSYSERR_NOERROR;
        EXPECT_EQ(waveOutClose(waveDouble.device()), MMSYSERR_NOERROR);
      }
    }
  }
  // The reporter is kept while the stream is open: the close that follows
  // tells the one that was set before the open.
  waveSetReporter(stream, recordReport);
  waveDouble.install();
  ASSERT_TRUE(open());
  waveSetReporter(stream, nullptr);
  waveDouble.resetResult = MMSYSERR_ERROR;
  reported.clear();
  waveClose(stream);
  EXPECT_EQ(reported, "waveOutReset error!\n");
  waveSetReporter(stream, nullptr);
}

TEST_F(StreamTest, RefillThreadKeepsTheRingOrder) {
  waveSetRefillThread(stream, true);
  ASSERT_TRUE(open());
  for (size_t i = 0; i < 8; ++i) {
    ASSERT_TRUE(waveDouble.completeOldest());
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (rec.calls() < 5 + i && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(rec.calls(), 5 + i);
  }
  EXPECT_EQ(slotsRendered(), (std::vector<int>{0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3}));
  std::lock_guard<std::mutex> guard(rec.lock);
  for (size_t i = 4; i < rec.threads.size(); ++i)
    EXPECT_NE(rec.threads[i], std::this_thread::get_id()) << "refill " << i;
}

}  // namespace
