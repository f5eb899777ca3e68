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

// A RenderCallback that records each call and, while `renderWrites` is set,
// fills the buffer with the call's number (so every block is told apart).
std::vector<uint8_t*> renderTargets;
std::vector<int32_t> renderCounts;
std::vector<std::thread::id> renderThreads;
std::mutex renderLock;
bool renderWrites = false;

void recordingRender(uint8_t* destination, int32_t byteCount) {
  std::lock_guard<std::mutex> guard(renderLock);
  renderTargets.push_back(destination);
  renderCounts.push_back(byteCount);
  renderThreads.push_back(std::this_thread::get_id());
  if (renderWrites) {
    auto* samples = reinterpret_cast<int16_t*>(destination);
    std::fill(samples, samples + byteCount / 2, static_cast<int16_t>(renderTargets.size()));
  }
}

size_t renderCalls() {
  std::lock_guard<std::mutex> guard(renderLock);
  return renderTargets.size();
}

bool allZero(const uint8_t* bytes, size_t count) {
  return std::all_of(bytes, bytes + count, [](uint8_t b) { return b == 0; });
}

class StreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    waveDouble.install();
    renderTargets.clear();
    renderCounts.clear();
    renderThreads.clear();
    renderWrites = false;
    waveSetRefillThread(false);
  }
  void TearDown() override {
    waveClose();
    waveSetRefillThread(false);
    waveDouble.remove();
  }
  // The slot each render call filled, by its buffer's place among the four
  // buffers of the open.
  std::vector<int> slotsRendered() {
    std::vector<int> slots;
    for (uint8_t* target : renderTargets) {
      auto at = std::find(renderTargets.begin(), renderTargets.begin() + 4, target);
      slots.push_back(static_cast<int>(at - renderTargets.begin()));
    }
    return slots;
  }
};

TEST_F(StreamTest, OpenQueuesFourSilentBuffersInSlotOrder) {
  ASSERT_TRUE(waveOpen(recordingRender));
  ASSERT_EQ(renderCalls(), 4u);
  EXPECT_EQ(std::vector<int32_t>(4, 4096), renderCounts);
  // Four different buffers, one per slot.
  std::vector<uint8_t*> distinct(renderTargets);
  std::sort(distinct.begin(), distinct.end());
  EXPECT_EQ(std::unique(distinct.begin(), distinct.end()), distinct.end());

  auto written = waveDouble.written();
  ASSERT_EQ(written.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(reinterpret_cast<uint8_t*>(written[i].header->lpData), renderTargets[i]);
    ASSERT_EQ(written[i].bytes.size(), 4096u);
    EXPECT_TRUE(allZero(written[i].bytes.data(), 4096)) << "buffer " << i;
    EXPECT_EQ(written[i].header->dwFlags, WHDR_PREPARED | WHDR_INQUEUE);
  }
  EXPECT_EQ(waveDouble.queued(), 4);
  EXPECT_FALSE(waveOpen(recordingRender)) << "a second open while open";
}

TEST_F(StreamTest, EachCompletionRefillsTheOldestBufferOnce) {
  renderWrites = true;
  ASSERT_TRUE(waveOpen(recordingRender));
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
  ASSERT_TRUE(waveOpen(recordingRender));
  for (UINT message : {WOM_OPEN, WOM_CLOSE, 0u, WOM_DONE + 1}) waveDouble.sendMessage(message);
  EXPECT_EQ(renderCalls(), 4u);
  EXPECT_EQ(waveDouble.writes.load(), 4);
}

TEST_F(StreamTest, SilenceZeroesEveryBufferAndKeepsTheRingPosition) {
  renderWrites = true;
  ASSERT_TRUE(waveOpen(recordingRender));
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(waveDouble.completeOldest());
  ASSERT_EQ(slotsRendered().back(), 1);  // the next refill takes slot 2

  renderWrites = false;  // the player is idle from here on
  waveSilence();
  ASSERT_EQ(renderCalls(), 14u);
  for (int slot = 0; slot < 4; ++slot)
    EXPECT_TRUE(allZero(renderTargets[slot], 4096)) << "slot " << slot;
  auto slots = slotsRendered();
  EXPECT_EQ(std::vector<int>(slots.begin() + 10, slots.end()), (std::vector<int>{2, 3, 0, 1}));

  ASSERT_TRUE(waveDouble.completeOldest());
  EXPECT_EQ(slotsRendered().back(), 2);
}

TEST_F(StreamTest, CloseHandsBackEveryBufferWithoutRendering) {
  ASSERT_TRUE(waveOpen(recordingRender));
  ASSERT_TRUE(waveDouble.completeOldest());
  testing::internal::CaptureStdout();
  waveClose();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

  EXPECT_EQ(renderCalls(), 5u) << "the reset's completions must not refill";
  EXPECT_EQ(waveDouble.resets.load(), 1);
  EXPECT_EQ(waveDouble.delivered.load(), 5);
  EXPECT_EQ(waveDouble.writes.load(), 5);
  EXPECT_EQ(waveDouble.closes.load(), 1);
  // Every header was prepared once more than it was unprepared before the
  // close; the close unprepares the four that remain.
  EXPECT_EQ(waveDouble.prepares.load() - waveDouble.unprepares.load(), 0);
  for (const auto& w : waveDouble.written()) EXPECT_EQ(w.header->dwFlags, WHDR_DONE);

  // A closed stream: close, silence and stray completions do nothing.
  waveClose();
  waveSilence();
  EXPECT_EQ(waveDouble.resets.load(), 1);
  EXPECT_EQ(waveDouble.closes.load(), 1);
  EXPECT_EQ(renderCalls(), 5u);
}

TEST_F(StreamTest, FailedOpenLeavesTheStreamClosed) {
  waveDouble.openResult = MMSYSERR_NODRIVER;
  EXPECT_FALSE(waveOpen(recordingRender));
  EXPECT_EQ(renderCalls(), 0u);
  waveSilence();
  waveClose();
  EXPECT_EQ(renderCalls(), 0u);
  EXPECT_EQ(waveDouble.writes.load() + waveDouble.resets.load() + waveDouble.closes.load(), 0);

  waveDouble.openResult = MMSYSERR_NOERROR;
  EXPECT_TRUE(waveOpen(recordingRender)) << "the stream opens after a failed open";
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
    waveSetReporter(withReporter ? recordReport : nullptr);
    for (const Case& c : cases) {
      SCOPED_TRACE(withReporter ? "reporter set" : "no reporter");
      waveDouble.install();
      ASSERT_TRUE(waveOpen(recordingRender));
      waveDouble.resetResult = c.reset;
      waveDouble.closeResult = c.close;
      reported.clear();
      testing::internal::CaptureStdout();
      waveClose();
      EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "the stream prints nothing";
      EXPECT_EQ(reported, withReporter ? c.told : "");
      EXPECT_EQ(waveDouble.closes.load(), 1) << c.told;
      EXPECT_EQ(waveDouble.prepares.load(), waveDouble.unprepares.load()) << c.told;
      // The stream counts as closed either way.
      waveClose();
      EXPECT_EQ(waveDouble.closes.load(), 1) << c.told;
      if (c.close != MMSYSERR_NOERROR) {  // the device the stream gave up on
        waveDouble.closeResult = MMSYSERR_NOERROR;
        EXPECT_EQ(waveOutClose(waveDouble.device()), MMSYSERR_NOERROR);
      }
    }
  }
  // The reporter is kept while the stream is open: the close that follows
  // tells the one that was set before the open.
  waveSetReporter(recordReport);
  waveDouble.install();
  ASSERT_TRUE(waveOpen(recordingRender));
  waveSetReporter(nullptr);
  waveDouble.resetResult = MMSYSERR_ERROR;
  reported.clear();
  waveClose();
  EXPECT_EQ(reported, "waveOutReset error!\n");
  waveSetReporter(nullptr);
}

TEST_F(StreamTest, RefillThreadKeepsTheRingOrder) {
  waveSetRefillThread(true);
  ASSERT_TRUE(waveOpen(recordingRender));
  for (size_t i = 0; i < 8; ++i) {
    ASSERT_TRUE(waveDouble.completeOldest());
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (renderCalls() < 5 + i && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(renderCalls(), 5 + i);
  }
  EXPECT_EQ(slotsRendered(), (std::vector<int>{0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3}));
  std::lock_guard<std::mutex> guard(renderLock);
  for (size_t i = 4; i < renderThreads.size(); ++i)
    EXPECT_NE(renderThreads[i], std::this_thread::get_id()) << "refill " << i;
}

}  // namespace
