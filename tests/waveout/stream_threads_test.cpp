// The stream while completions arrive as fast as the device thread of the
// test backend can send them: opens, silences and closes on the main thread
// must never overlap a refill, and no refill may run once the close has
// returned (the buffers are freed by then). Run under ThreadSanitizer and
// AddressSanitizer, a refill touching a freed buffer or racing another is
// reported.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "driver.h"
#include "engine.h"
#include "fmchip.h"
#include "kobbuild.h"
#include "wave_double.h"
#include "waveout.h"

namespace {

std::atomic<bool> streamOpen{false};
std::atomic<bool> inRender{false};
std::atomic<int> overlaps{0};
std::atomic<int> lateRenders{0};
std::atomic<long> renders{0};

// Writes the whole buffer, so that a refill into a freed buffer is caught.
void busyRender(void*, uint8_t* destination, int32_t byteCount) {
  if (inRender.exchange(true)) overlaps++;
  if (!streamOpen.load()) lateRenders++;
  std::memset(destination, static_cast<int>(renders.fetch_add(1) & 0x7f), byteCount);
  inRender.store(false);
}

class StreamThreadsTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    waveDouble.install();
    waveDouble.recordWrites = false;
    waveDouble.startDevice();
    waveSetRefillThread(stream, GetParam());
  }
  void TearDown() override { waveDouble.remove(); }
  WaveStream stream;
};

TEST_P(StreamThreadsTest, OpenSilenceCloseWhileCompletionsArriveFast) {
  overlaps = 0;
  lateRenders = 0;
  for (int round = 0; round < 60; ++round) {
    streamOpen.store(true);
    ASSERT_TRUE(waveOpen(stream, busyRender, nullptr));
    long before = renders.load();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (renders.load() < before + 50 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::yield();
    ASSERT_GE(renders.load(), before + 50) << "completions did not drive refills";
    for (int i = 0; i < 3; ++i) waveSilence(stream);
    waveClose(stream);
    streamOpen.store(false);
    // Nothing may render after the close, also a little later.
    if (round % 10 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_EQ(lateRenders.load(), 0);
}

// The program's own start and shutdown order with the real render clock,
// song engine and chip: the song and the chip are freed right after the
// close, so a refill still running then would touch freed memory.
TEST_P(StreamThreadsTest, DriverShutdownOrderWhileCompletionsArriveFast) {
  KobModule song;
  song.flags = 0x01;  // a line on every tick
  KobInstrument instrument;
  instrument.data = {0x01, 0x01, 0x00, 0x10, 0xF0, 0xF0, 0x0F, 0x0F, 0x00, 0x00, 0x00};
  song.instruments = {instrument};
  KobPattern pattern;
  for (uint8_t line = 0; line < 64; ++line)
    pattern.lines.push_back({line, {{static_cast<uint8_t>(line % 9), 1, 4, 1, 0, 0}}});
  song.orders = {0};
  song.patterns = {pattern};
  std::vector<uint8_t> file = kobBuild(song);

  for (int round = 0; round < 20; ++round) {
    Playback playback;
    waveSetRefillThread(playback.stream, GetParam());
    SongRefusal refusal;
    ASSERT_TRUE(playbackOpen(playback, file.data(), file.size(), &refusal)) << refusal.reason;
    ASSERT_TRUE(playbackCreateChip(playback));
    ASSERT_TRUE(waveOpen(playback.stream, renderBlock, &playback));
    playerStart(playback);
    int before = waveDouble.delivered.load();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (waveDouble.delivered.load() < before + 20 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::yield();
    ASSERT_GE(waveDouble.delivered.load(), before + 20);
    playerStop(playback);
    waveClose(playback.stream);
    playbackClose(playback);
  }
}

INSTANTIATE_TEST_SUITE_P(RefillPlace, StreamThreadsTest, ::testing::Bool(), [](const auto& param) {
  return param.param ? "OwnThread" : "InCompletion";
});

}  // namespace
