// The listener's controls on the render clock: the blocks with a channel
// mask, a volume and in stereo against the engine's own renders, pause and
// a seek under the hold; and the same controls changed on one thread while
// another renders without pause, as the audio thread does (run under the
// thread sanitizer, label "threads").
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "driver.h"
#include "engine.h"
#include "example_files.h"
#include "temp_files.h"

namespace {

std::vector<uint8_t> exampleSong() { return support::readFile(support::examplePath("canon.kob")); }

// The first `blocks` blocks the render clock makes with the controls set.
std::vector<int16_t> clockBlocks(const std::vector<uint8_t>& file, int blocks, unsigned mask,
                                 int volume, bool stereo) {
  Playback playback;
  SongRefusal refusal;
  Song* song = playbackOpenSong(file.data(), file.size(), -1, &refusal);
  EXPECT_TRUE(song) << refusal.reason;
  playback.stereo = stereo;
  playback.channelMask.store(mask);
  playback.volume.store(volume);
  EXPECT_TRUE(playbackUseSong(playback, song));
  playerStart(playback);
  int per = stereo ? 2 * blockSamples : blockSamples;
  std::vector<int16_t> out(static_cast<size_t>(blocks * per));
  for (int b = 0; b < blocks; ++b)
    renderBlock(&playback, reinterpret_cast<uint8_t*>(out.data() + b * per), per * 2);
  playbackClose(playback);
  return out;
}

// The engine's render of the same song, heard through `mask`.
std::vector<int16_t> engineRender(const std::vector<uint8_t>& file, size_t count, unsigned mask,
                                  bool stereo) {
  SongRefusal refusal;
  Song* song = playbackOpenSong(file.data(), file.size(), -1, &refusal);
  songSetChannelMask(song, mask);
  std::vector<int16_t> out(stereo ? 2 * count : count);
  if (stereo)
    songRenderStereo(song, out.data(), count);
  else
    songRender(song, out.data(), count);
  songClose(song);
  return out;
}

TEST(ListenerControls, BlocksAreTheEnginesRenderThroughTheControls) {
  std::vector<uint8_t> file = exampleSong();
  const int blocks = 40;
  const size_t samples = blocks * blockSamples;
  struct Case {
    unsigned mask;
    int volume;
    bool stereo;
  } cases[] = {{0x1FF, volumeUnity, false}, {0x1FE, volumeUnity, false}, {0x1FF, volumeUnity, true},
               {0x0F0, volumeUnity, true},  {0x1FF, 0, false},           {0x1FF, volumeMost, false},
               {0x1FF, 50, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mask " << c.mask << " volume " << c.volume
                                    << (c.stereo ? " stereo" : " mono"));
    std::vector<int16_t> made = clockBlocks(file, blocks, c.mask, c.volume, c.stereo);
    std::vector<int16_t> expected = engineRender(file, samples, c.mask, c.stereo);
    // The volume scales each sample (towards zero) and clips it to 16 bits.
    for (int16_t& sample : expected)
      sample = static_cast<int16_t>(std::clamp(sample * c.volume / volumeUnity, -32768, 32767));
    ASSERT_EQ(made.size(), expected.size());
    EXPECT_TRUE(made == expected);
  }
}

// Paused, blocks are silence and the song stands still; a seek under the
// hold lands exactly; a song that ends leaves silence and says so once the
// ring has played it.
TEST(ListenerControls, PauseSeekAndTheEnd) {
  std::vector<uint8_t> file = exampleSong();
  Playback playback;
  SongRefusal refusal;
  Song* song = playbackOpenSong(file.data(), file.size(), 0, &refusal);
  ASSERT_TRUE(song) << refusal.reason;
  ASSERT_TRUE(playbackUseSong(playback, song));
  playerStart(playback);
  std::vector<int16_t> block(blockSamples);
  auto render = [&] {
    renderBlock(&playback, reinterpret_cast<uint8_t*>(block.data()), blockSamples * 2);
  };
  for (int b = 0; b < 3; ++b) render();
  playback.paused.store(true);
  for (int b = 0; b < 3; ++b) {
    render();
    EXPECT_EQ(std::count(block.begin(), block.end(), int16_t{0}), blockSamples);
  }
  EXPECT_EQ(songPosition(playback.song), 3 * blockSamples);
  playback.paused.store(false);

  const int64_t target = 44100 * 30 + 123;
  playbackHold(playback);
  playbackSeek(playback, target);
  playbackRelease(playback);
  render();
  std::vector<int16_t> whole = engineRender(file, static_cast<size_t>(target) + blockSamples,
                                            0x1FF, false);
  EXPECT_TRUE(std::equal(block.begin(), block.end(), whole.begin() + target));

  int64_t end = songEnd(playback.song);
  ASSERT_GT(end, target);
  playbackHold(playback);
  playbackSeek(playback, end - 100);
  playbackRelease(playback);
  render();
  EXPECT_EQ(std::count(block.begin() + 100, block.end(), int16_t{0}), blockSamples - 100);
  EXPECT_FALSE(playbackEndHeard(playback)) << "the end is still in the ring";
  for (int b = 0; b < waveBufferCount + 1; ++b) render();
  EXPECT_TRUE(playbackEndHeard(playback));
  playbackClose(playback);
}

// The main thread changes every control and seeks while another thread
// renders blocks without pause.
TEST(ListenerControls, ChangedWhileTheAudioThreadRenders) {
  std::vector<uint8_t> file = exampleSong();
  Playback playback;
  SongRefusal refusal;
  Song* song = playbackOpenSong(file.data(), file.size(), -1, &refusal);
  ASSERT_TRUE(song) << refusal.reason;
  ASSERT_TRUE(playbackUseSong(playback, song));
  playerStart(playback);
  std::atomic<bool> done{false};
  std::atomic<long> blocks{0};
  std::thread audio([&] {
    uint8_t destination[blockSamples * 2];
    while (!done.load()) {
      renderBlock(&playback, destination, sizeof destination);
      blocks.fetch_add(1);
    }
  });
  for (int round = 0; round < 40; ++round) {
    long seen = blocks.load();
    playback.channelMask.store(0x1FFu >> (round % 9));
    playback.volume.store(round % 3 == 0 ? volumeUnity : 60);
    playback.paused.store(round % 5 == 1);
    if (round % 4 == 0) {
      playbackHold(playback);
      playbackSeek(playback, int64_t{round} * 10000);
      playbackRelease(playback);
    }
    EXPECT_GE(playbackHeardPosition(playback), 0);
    while (blocks.load() < seen + 2) std::this_thread::yield();
  }
  done.store(true);
  audio.join();
  playbackClose(playback);
}

}  // namespace
