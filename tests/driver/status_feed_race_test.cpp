// The status feed between two threads: the render clock publishes blocks on
// one while the other reads them, as korvo's audio thread and key loop do.
// Every report read whole is one block's; the ThreadSanitizer build checks
// that nothing else is shared.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "driver.h"
#include "engine.h"
#include "fmchip.h"
#include "kobbuild.h"
#include "status_feed.h"

namespace {

// Speed 1: a line on every tick, so the position moves in every block. Four
// patterns, numbered after their order position plus 4.
KobModule busySong() {
  KobModule song;
  song.flags = 0x01;
  KobInstrument organ;
  organ.number = 1;
  organ.data = {0x21, 0x21, 0x04, 0x10, 0xF4, 0xF3, 0x35, 0x25, 0x06, 0x00, 0x00};
  song.instruments = {organ};
  song.patterns.resize(8);
  for (uint8_t p = 4; p < 8; ++p)
    for (uint8_t line = 0; line < 64; line += 2)
      song.patterns[p].lines.push_back({line, {{static_cast<uint8_t>(line % 9), 1, 4, 1, 0, 0}}});
  song.orders = {4, 5, 6, 7};
  return song;
}

// Lines from the start of the song.
int timeline(const StatusPosition& p) { return 64 * p.order + p.line; }

TEST(StatusFeedThreads, ReportsReadWhileBlocksArePublishedAreWhole) {
  std::vector<uint8_t> file = kobBuild(busySong());
  Playback playback;
  SongRefusal refusal;
  ASSERT_TRUE(playbackOpen(playback, file.data(), file.size(), &refusal)) << refusal.reason;
  ASSERT_TRUE(playbackCreateChip(playback));
  StatusFeed& feed = playback.feed;
  statusFeedReset(feed, *songModuleLength(playback.song));
  playback.fed = true;
  playerStart(playback);

  constexpr uint64_t blocks = 600;
  std::atomic<bool> done{false};
  std::thread audio([&] {
    std::vector<uint8_t> out(blockSamples * 2);
    for (uint64_t b = 0; b < blocks; ++b) renderBlock(&playback, out.data(), blockSamples * 2);
    done = true;
  });
  uint64_t whole = 0;
  while (!done) {
    uint64_t published = statusFeedPublished(feed);
    if (published == 0) continue;
    StatusBlockReport report;
    if (!statusFeedRead(feed, published - 1, &report)) continue;
    ++whole;
    ASSERT_LT(report.end.order, 4);
    EXPECT_EQ(report.end.pattern, report.end.order + 4);
    EXPECT_EQ(report.end.speed, 1);
    // One block holds two or three ticks, a line each (the order list wraps).
    int moved = (timeline(report.end) - timeline(report.start) + 256) % 256;
    EXPECT_LE(moved, 3) << "start and end of one block";
    EXPECT_LE(report.changeAt, static_cast<uint32_t>(blockSamples));
  }
  audio.join();
  playerStop(playback);
  playback.fed = false;
  playbackClose(playback);
  EXPECT_EQ(statusFeedPublished(feed), blocks);
  EXPECT_GT(whole, 0u);
}

}  // namespace
