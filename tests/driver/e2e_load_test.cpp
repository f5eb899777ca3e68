// korvo under load, end to end: it plays the longest example song on a
// terminal (status display on) into the private sound server's null sink
// while a stress-ng worker per core keeps every core busy at normal priority.
// The whole recording must be the offline render sample for sample, with no
// underrun counted. KORVO_LOAD_SECONDS sets how long (60 by default; the
// full check by hand is 600).
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "driver.h"
#include "e2e_support.h"
#include "fmchip.h"
#include "player.h"

namespace {

using namespace std::chrono_literals;

// The example whose song (one pass) is the longest.
std::string longestExample(int64_t* samples) {
  std::string best;
  *samples = -1;
  for (const auto& entry : std::filesystem::directory_iterator(KORVO_EXAMPLES)) {
    if (entry.path().extension() != ".kob") continue;
    std::vector<uint8_t> file = e2e::readFile(entry.path());
    SongLength length = playerSongLength(file.data(), static_cast<uint32_t>(file.size()),
                                         int64_t{3600} * 44100);
    if (length.samples > *samples) {
      *samples = length.samples;
      best = entry.path();
    }
  }
  return best;
}

// The song as the render clock makes it, block by block, from the start of
// playback.
std::vector<int16_t> renderOffline(std::vector<uint8_t> file, size_t samples) {
  uint32_t length = static_cast<uint32_t>(file.size());
  file.resize(file.size() + 2, 0);
  chipIndex = fmCreateChips(1, 3600000, 44100);
  fmResetChip(chipIndex);
  testing::internal::CaptureStdout();  // the description line
  playerStart(file.data(), length);
  testing::internal::GetCapturedStdout();
  std::vector<int16_t> out(samples + blockSamples);
  for (size_t at = 0; at < samples; at += blockSamples)
    renderBlock(reinterpret_cast<uint8_t*>(out.data() + at), blockSamples * 2);
  playerStop();
  fmDestroyChips();
  out.resize(samples);
  return out;
}

size_t firstSound(const std::vector<int16_t>& samples) {
  return static_cast<size_t>(std::find_if(samples.begin(), samples.end(),
                                          [](int16_t s) { return s != 0; }) -
                             samples.begin());
}

// stress-ng with one CPU worker per core for the given time; stopped on
// destruction.
class CoreLoad {
 public:
  explicit CoreLoad(int seconds) {
    support::ChildSpec spec;
    spec.args = {"stress-ng", "--cpu", std::to_string(std::thread::hardware_concurrency()),
                 "--timeout", std::to_string(seconds) + "s", "--quiet"};
    spec.newProcessGroup = true;
    pid_ = support::spawnChild(spec, &error_);
  }
  ~CoreLoad() {
    if (pid_ > 0) support::endChild(pid_, SIGTERM, 5s);  // it ends its workers
  }
  // Gives stress-ng a moment to start its workers; false when it has ended.
  bool running() {
    std::this_thread::sleep_for(200ms);
    int status = 0;
    return pid_ > 0 && !support::childEnded(pid_, &status);
  }
  const std::string& error() const { return error_; }

 private:
  pid_t pid_ = -1;
  std::string error_;
};

int loadSeconds() {
  const char* wanted = std::getenv("KORVO_LOAD_SECONDS");
  int seconds = wanted ? std::atoi(wanted) : 60;
  return seconds > 0 ? seconds : 60;
}

TEST(KorvoUnderLoad, PlaysEverySampleWithAllCoresBusy) {
  const int seconds = loadSeconds();
  int64_t songSamples = 0;
  std::string song = longestExample(&songSamples);
  ASSERT_FALSE(song.empty()) << "no example in " KORVO_EXAMPLES;

  e2e::TempFolder folder;
  e2e::PulseServer server(folder);
  std::string error;
  ASSERT_TRUE(server.start(&error)) << error;
  e2e::MonitorRecorder recorder(server, folder.path("monitor.raw"));
  ASSERT_TRUE(recorder.start(&error)) << error;
  CoreLoad load(seconds + 60);
  ASSERT_TRUE(load.running()) << "stress-ng did not start: " << load.error();

  e2e::Environment environment = server.clientEnvironment();
  environment["KORVO_STATS"] = "1";
  environment["TERM"] = "xterm";
  e2e::KorvoProcess::Options options{{song}, environment, e2e::Input::Terminal};
  options.stderrPath = folder.path("stats.txt");
  options.columns = 80;
  options.rows = 24;
  e2e::KorvoProcess korvo(options);
  ASSERT_TRUE(korvo.start(&error)) << error;
  ASSERT_TRUE(korvo.waitForOutput("Description: ", 20s)) << korvo.output();

  // The whole time, the display's output is read as a terminal would.
  size_t start = 0;
  bool sounded = false;
  size_t wanted = static_cast<size_t>(seconds) * 44100;
  double cpuBefore = e2e::cpuSeconds(korvo.pid());
  auto wallBefore = e2e::Clock::now();
  auto deadline = wallBefore + std::chrono::seconds(seconds + 30);
  for (;;) {
    korvo.output();
    size_t recorded = recorder.samplesSoFar();
    if (!sounded) {
      start = firstSound(recorder.samples(recorded));
      sounded = start < recorded;
    }
    if (sounded && recorded - start >= wanted) break;
    ASSERT_LT(e2e::Clock::now(), deadline) << "recorded " << recorded << " samples";
    ASSERT_TRUE(korvo.running()) << korvo.output();
    std::this_thread::sleep_for(100ms);
  }
  double cpu = e2e::cpuSeconds(korvo.pid()) - cpuBefore;
  double wall = std::chrono::duration<double>(e2e::Clock::now() - wallBefore).count();
  bool loaded = load.running();

  size_t recordedBeforeKey = recorder.samplesSoFar();
  auto keyTime = e2e::Clock::now();
  korvo.pressKey('x');
  EXPECT_EQ(korvo.waitExit(5s), 0);
  double keyToExit = std::chrono::duration<double, std::milli>(korvo.exitTime() - keyTime).count();
  recorder.stop();
  EXPECT_TRUE(loaded) << "stress-ng ended before the recording did";

  std::vector<uint8_t> statsBytes = e2e::readFile(options.stderrPath);
  std::string stats(statsBytes.begin(), statsBytes.end());
  EXPECT_EQ(stats, "korvo: 0 underruns\n");

  std::vector<uint8_t> file = e2e::readFile(song);
  std::vector<int16_t> recorded = recorder.samples(recordedBeforeKey);
  size_t span = recorded.size() - start;
  std::vector<int16_t> offline = renderOffline(file, span + 4 * blockSamples);
  size_t offlineStart = firstSound(offline);
  ASSERT_LT(offlineStart, 4u * blockSamples);
  size_t same = 0;
  while (same < span && recorded[start + same] == offline[offlineStart + same]) ++same;
  EXPECT_EQ(same, span) << "first difference " << same << " samples after the first sound";

  std::printf("%s under %u busy cores for %.0f s: %s", song.c_str(),
              std::thread::hardware_concurrency(), wall, stats.c_str());
  std::printf("samples compared: %zu (%.1f s), equal: %zu\n", span, span / 44100.0, same);
  std::printf("korvo CPU: %.3f s = %.2f %% of one core; key to exit: %.1f ms\n", cpu,
              100.0 * cpu / wall, keyToExit);
}

}  // namespace
