// gst-play-1.0 plays a module through pulsesink into a private PulseAudio
// server's null sink, as a desktop player would; the sink's monitor,
// recorded, is the render sample for sample.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "e2e_support.h"
#include "gst_harness.h"

namespace {

using namespace std::chrono_literals;

size_t firstSound(const std::vector<int16_t>& samples) {
  return static_cast<size_t>(
      std::find_if(samples.begin(), samples.end(), [](int16_t s) { return s != 0; }) -
      samples.begin());
}

TEST(PulseAudio, GstPlayPlaysTheRenderSampleForSample) {
  e2e::TempFolder folder;
  e2e::PulseServer server{folder};
  std::string error;
  ASSERT_TRUE(server.start(&error)) << error;
  std::string path = folder.path("tune.kob");
  e2e::writeFile(path, kobBuild(loopingTune()));
  e2e::MonitorRecorder recorder(server, folder.path("monitor.raw"));
  ASSERT_TRUE(recorder.start(&error)) << error;
  // The monitor records silence until the song comes: the song starts once
  // the recording has, so that none of it is missed.
  auto recording = e2e::Clock::now() + 10s;
  while (recorder.samplesSoFar() < 4410) {
    ASSERT_LT(e2e::Clock::now(), recording) << "the monitor records nothing";
    std::this_thread::sleep_for(10ms);
  }

  // The private server now and then refuses a new client outright (see
  // e2e::turnedAway); pulsesink then fails to connect, and gst-play is run
  // again, twice at most.
  gsttest::ProgramResult play;
  for (int attempt = 1; attempt <= 3; ++attempt) {
    play = gsttest::runGstTool(
        {"gst-play-1.0", "--no-interactive", "--audiosink=pulsesink device=korvo_test", path},
        server.clientEnvironment());
    if (play.err.find("ERROR Failed to connect: ") == std::string::npos) break;
    std::printf("the sound server turned gst-play away; starting it again\n");
  }
  ASSERT_EQ(play.status, 0) << play.out << play.err;
  EXPECT_EQ(play.err.find("ERROR"), std::string::npos) << play.err;

  // The whole song once through, from its first sound on.
  const gsttest::Samples& song = gsttest::rendered(path);
  size_t songStart = firstSound(song);
  ASSERT_LT(songStart, song.size());
  size_t span = song.size() - songStart;
  std::vector<int16_t> recorded;
  size_t start = 0;
  auto deadline = e2e::Clock::now() + 10s;
  for (;;) {
    recorded = recorder.samples(recorder.samplesSoFar());
    start = firstSound(recorded);
    if (start < recorded.size() && recorded.size() - start >= span) break;
    ASSERT_LT(e2e::Clock::now(), deadline) << "recorded " << recorded.size() << " samples";
    std::this_thread::sleep_for(20ms);
  }
  recorder.stop();
  size_t same = 0;
  while (same < span && recorded[start + same] == song[songStart + same]) ++same;
  EXPECT_EQ(same, span) << "first difference " << same << " samples after the first sound";
}

}  // namespace
