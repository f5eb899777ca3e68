// Start and stop on one thread while another renders blocks without pause,
// as the audio device's thread does: no tick or sample of a block may run
// once playerStop has lowered `playing` and is resetting the chip. Run under
// the thread sanitizer, which also reports any unordered access between the
// block's work and what follows playerStop.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "driver.h"
#include "engine.h"
#include "fmchip.h"
#include "kobbuild.h"

namespace {

// Written by the render thread inside ticks and read by the main thread once
// playerStop has returned, deliberately without atomics: only playerStop's
// wait for the block under way orders the two.
long writesSeen = 0;
std::atomic<bool> stopped{true};
std::atomic<long> writesWhileStopped{0};

// The ticks' writes; the song's start's write, passed at position 0 as the
// hook is set, is not one of them.
void observe(void*, int64_t position, uint8_t, uint8_t) {
  if (position == 0) return;
  ++writesSeen;
  if (stopped.load()) writesWhileStopped.fetch_add(1);
}

TEST(StopRace, NoBlockOverlapsTheReset) {
  KobModule module;
  module.flags = 0x01;
  module.orders = {0};
  module.patterns = {KobPattern{{KobLine{0, {KobEvent{0, 1, 4, 0, 1, 9}}}}}};
  std::vector<uint8_t> file = kobBuild(module);
  Playback playback;
  SongRefusal refusal;
  ASSERT_TRUE(playbackOpen(playback, file.data(), file.size(), &refusal)) << refusal.reason;
  ASSERT_TRUE(playbackCreateChip(playback));

  songSetWriteHook(playback.song, observe, nullptr);
  std::atomic<bool> done{false};
  std::atomic<long> blocks{0};
  std::thread audio([&] {
    uint8_t destination[4096];
    while (!done.load()) {
      renderBlock(&playback, destination, sizeof destination);
      blocks.fetch_add(1);
      std::this_thread::yield();
    }
  });

  long lastSeen = 0;
  int cyclesThatTicked = 0;
  for (int cycle = 0; cycle < 60; ++cycle) {
    stopped.store(false);
    playerStart(playback);
    long started = blocks.load();
    while (blocks.load() < started + 2) std::this_thread::sleep_for(std::chrono::microseconds(100));
    playerStop(playback);
    stopped.store(true);
    cyclesThatTicked += writesSeen > lastSeen;
    lastSeen = writesSeen;
    std::this_thread::sleep_for(std::chrono::microseconds(300));
  }
  done.store(true);
  audio.join();
  playbackClose(playback);

  EXPECT_EQ(writesWhileStopped.load(), 0);
  EXPECT_GT(cyclesThatTicked, 0);
}

}  // namespace
