// korvo end to end with a VGM log: the real program on a pseudo-terminal into
// the test's own PulseAudio server, the recorded sound compared sample for
// sample with the log played offline (its loop taken again and again), and a
// malformed log refused with its reason.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.h"
#include "engine.h"
#include "vgm_programs.h"
#include "vgm_writer.h"

namespace {

using namespace std::chrono_literals;
using e2e::Input;
using e2e::KorvoProcess;

// The log as the song engine plays it, its loop forever.
std::vector<int16_t> playOffline(const std::vector<uint8_t>& bytes, size_t samples) {
  SongRefusal refusal;
  Song* song = songOpen(bytes.data(), bytes.size(), &refusal);
  EXPECT_NE(song, nullptr) << refusal.reason;
  if (!song) return {};
  songSetRepeat(song, -1);
  std::vector<int16_t> out(samples);
  EXPECT_EQ(songRender(song, out.data(), samples), samples);
  songClose(song);
  return out;
}

size_t firstSound(const std::vector<int16_t>& samples) {
  return static_cast<size_t>(
      std::find_if(samples.begin(), samples.end(), [](int16_t s) { return s != 0; }) -
      samples.begin());
}

class KorvoPlayingLog : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(server.start(&error)) << error;
  }
  e2e::TempFolder folder;
  e2e::PulseServer server{folder};
};

TEST_F(KorvoPlayingLog, PlaysTheLogWithItsLoopSampleForSample) {
  // A tenth of a second of silence first, as the sound server may miss the
  // very start of a stream; then a loop of under a fifth of a second, heard
  // many times.
  TestVgm v;
  v.wait(4410);
  voice(v, 0, 0x200, 4);
  v.markLoop();
  for (int fnum : {0x158, 0x181, 0x1B0, 0x202}) {
    v.write(0xA0, fnum & 0xFF).write(0xB0, 0x20 | (4 << 2) | (fnum >> 8)).wait50th();
    v.write(0xB0, (4 << 2) | (fnum >> 8)).wait60th();
  }
  v.end();
  v.withTags = true;
  v.tags = {u"Loop \x1b[2J"};
  std::vector<uint8_t> bytes = v.bytes();
  std::string path = folder.path("loop.vgz");
  e2e::writeFile(path, gzipBytes(bytes));
  e2e::MonitorRecorder recorder(server, folder.path("monitor.raw"));
  std::string error;
  ASSERT_TRUE(recorder.start(&error)) << error;
  const std::string shown = std::string("Loop ?[2J\n") + e2e::nowPlaying;
  std::unique_ptr<KorvoProcess> started = e2e::startPlaying(
      KorvoProcess::Options{{path}, server.clientEnvironment(), Input::Terminal}, shown, &error);
  ASSERT_TRUE(started) << error;
  KorvoProcess& korvo = *started;

  size_t start = 0;
  auto deadline = e2e::Clock::now() + 20s;
  for (;;) {
    size_t recorded = recorder.samplesSoFar();
    start = firstSound(recorder.samples(recorded));
    if (start < recorded && recorded - start >= 2 * 44100) break;
    ASSERT_LT(e2e::Clock::now(), deadline) << "no sound recorded";
    std::this_thread::sleep_for(20ms);
  }
  size_t recordedBeforeKey = recorder.samplesSoFar();
  korvo.pressKey('x');
  EXPECT_EQ(korvo.waitExit(5s), 0);
  recorder.stop();
  EXPECT_EQ(korvo.output(), shown);

  std::vector<int16_t> recorded = recorder.samples(recordedBeforeKey);
  size_t span = recorded.size() - start;
  std::vector<int16_t> offline = playOffline(bytes, span + 8192);
  size_t offlineStart = firstSound(offline);
  ASSERT_GE(offlineStart, 4410u);
  size_t same = 0;
  while (same < span && recorded[start + same] == offline[offlineStart + same]) ++same;
  EXPECT_EQ(same, span) << "first difference " << same << " samples after the first sound";
}

TEST_F(KorvoPlayingLog, RefusesAMalformedLogWithItsReason) {
  std::vector<uint8_t> bytes = loopProgram().bytes();
  TestVgm::put(bytes, 0x34, 0x04);  // data offset into the header
  std::string path = folder.path("broken.vgm");
  e2e::writeFile(path, bytes);
  KorvoProcess::Options options{{path}, {}, Input::Null};
  options.stderrPath = folder.path("stderr.txt");
  KorvoProcess korvo(options);
  std::string error;
  ASSERT_TRUE(korvo.start(&error)) << error;
  EXPECT_EQ(korvo.waitExit(5s), 1);
  EXPECT_EQ(korvo.output(), "");
  std::vector<uint8_t> line = e2e::readFile(options.stderrPath);
  EXPECT_EQ(std::string(line.begin(), line.end()),
            "korvo: \"" + path +
                "\" is not a playable VGM log: the data offset (at 0x34) points to 0x38, inside "
                "the header\n");
}

}  // namespace
