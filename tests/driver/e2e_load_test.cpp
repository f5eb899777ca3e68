// korvo under load, end to end: it plays the longest example song on a
// terminal (status display on) into the private sound server's null sink
// while a stress-ng worker per core keeps every core busy at normal priority
// (korvo runs at normal priority too; the sound server and the recorder as a
// desktop's sound server runs, real-time where allowed). The whole recording must be the offline
// render sample for sample, with no underrun counted, and the time the display shows must keep to
// the sound. KORVO_LOAD_SECONDS sets how long (60 by default; the full check by hand is 600);
// KORVO_LOAD_DISPLAY=0 plays on a terminal that tells no size, so without the display, for a
// measure of what the display costs.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "driver.h"
#include "e2e_screen.h"
#include "e2e_support.h"
#include "fmchip.h"
#include "player.h"
#include "program_blocks.h"

namespace {

using namespace std::chrono_literals;

// The example whose song (one pass) is the longest, and its length.
std::string longestExample(SongLength* longest) {
  std::string best;
  longest->samples = -1;
  auto scratch = std::make_unique<SongLengthScratch>();
  for (const auto& entry : std::filesystem::directory_iterator(KORVO_EXAMPLES)) {
    if (entry.path().extension() != ".kob") continue;
    std::vector<uint8_t> file = e2e::readFile(entry.path());
    SongLength length = playerSongLength(file.data(), static_cast<uint32_t>(file.size()),
                                         int64_t{3600} * 44100, scratch.get());
    if (length.samples > longest->samples) {
      *longest = length;
      best = entry.path();
    }
  }
  return best;
}

// The song as renderBlock makes it offline, from the start of playback.
std::vector<int16_t> renderOffline(const std::vector<uint8_t>& file, size_t samples) {
  return programBlocks(file, samples);
}

/*
** What the recording does after its first difference from the offline render
** at `at`, as a note for the failure: how many of the samples that follow
** differ and, once they agree again for 4096 samples within a few blocks,
** the shift there (positive: samples missing from the recording).
*/
std::string differenceAfter(const std::vector<int16_t>& recorded, size_t recordedAt,
                            const std::vector<int16_t>& offline, size_t offlineAt) {
  size_t differ = 0;
  for (size_t i = 0; recordedAt + i < recorded.size() && offlineAt + i < offline.size(); ++i)
    differ += recorded[recordedAt + i] != offline[offlineAt + i];
  std::string note = "; " + std::to_string(differ) + " samples differ from there on (" +
                     std::to_string(recorded[recordedAt]) + " recorded, " +
                     std::to_string(offline[offlineAt]) + " rendered first)";
  constexpr long window = 4096, reach = 8 * blockSamples;
  for (size_t after = 1; after < 4 * blockSamples; after *= 2) {
    size_t from = recordedAt + after;
    if (from + window > recorded.size()) break;
    for (long shift = -reach; shift <= reach; ++shift) {
      long there = static_cast<long>(offlineAt + after) + shift;
      if (there < 0 || static_cast<size_t>(there) + window > offline.size()) continue;
      if (std::equal(recorded.begin() + static_cast<long>(from),
                     recorded.begin() + static_cast<long>(from) + window, offline.begin() + there))
        return note + "; " + std::to_string(after) + " samples later the recording goes on " +
               std::to_string(shift) + " samples off";
    }
  }
  return note;
}

size_t firstSound(const std::vector<int16_t>& samples) {
  return static_cast<size_t>(
      std::find_if(samples.begin(), samples.end(), [](int16_t s) { return s != 0; }) -
      samples.begin());
}

// stress-ng with one CPU worker per core for the given time; stopped on
// destruction.
class CoreLoad {
 public:
  explicit CoreLoad(int seconds) {
    support::ChildSpec spec;
    spec.args = {"stress-ng",
                 "--cpu",
                 std::to_string(std::thread::hardware_concurrency()),
                 "--timeout",
                 std::to_string(seconds) + "s",
                 "--quiet"};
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

bool displayWanted() {
  const char* wanted = std::getenv("KORVO_LOAD_DISPLAY");
  return !wanted || std::string(wanted) != "0";
}

// The elapsed seconds of the display's first line ("m:ss / ..." or
// "m:ss/..."), or -1.
int shownSeconds(const std::vector<std::string>& lines) {
  if (lines.size() < 3) return -1;
  int minutes = 0, seconds = 0;
  if (std::sscanf(lines[2].c_str(), "%d:%d", &minutes, &seconds) != 2) return -1;
  return 60 * minutes + seconds;
}

/*
** When the display turns to a new second s, the sound heard is s seconds
** into playback. The recording is then at its samples since its first sound
** plus the samples before the first sound of the offline render. The
** offsets of those moments, less the recorder's own delay, say how far the
** display is from the sound; the offsets of the first and the last ten
** turns, how far it drifted over the run.
*/
struct Turns {
  std::vector<std::pair<int, size_t>> seen;  // second shown, samples recorded since the first sound
  double mean(size_t from, size_t count, size_t silence) const {
    double sum = 0;
    for (size_t i = from; i < from + count; ++i)
      sum += static_cast<double>(seen[i].second + silence) / 44100 - seen[i].first;
    return sum / static_cast<double>(count);
  }
};

TEST(KorvoUnderLoad, PlaysEverySampleWithAllCoresBusy) {
  const int seconds = loadSeconds();
  SongLength songLength;
  std::string song = longestExample(&songLength);
  ASSERT_FALSE(song.empty()) << "no example in " KORVO_EXAMPLES;

  e2e::TempFolder folder;
  e2e::PulseServer server(folder, e2e::Priority::Desktop);
  std::string error;
  ASSERT_TRUE(server.start(&error)) << error;
  e2e::MonitorRecorder recorder(server, folder.path("monitor.raw"));
  ASSERT_TRUE(recorder.start(&error)) << error;
  CoreLoad load(seconds + 60);
  ASSERT_TRUE(load.running()) << "stress-ng did not start: " << load.error();

  e2e::Environment environment = server.clientEnvironment();
  environment["KORVO_STATS"] = "1";
  environment["TERM"] = "xterm";
  environment["NO_COLOR"] = "1";
  const bool display = displayWanted();
  e2e::KorvoProcess::Options options{{song}, environment, e2e::Input::Terminal};
  options.stderrPath = folder.path("stats.txt");
  options.columns = display ? 80 : 0;
  options.rows = display ? 24 : 0;
  e2e::KorvoProcess korvo(options);
  ASSERT_TRUE(korvo.start(&error)) << error;
  ASSERT_TRUE(korvo.waitForOutput("Description: ", 20s)) << korvo.output();

  // The whole time, the display's output is read as a terminal would, and
  // each turn of its second is timed against the recording.
  e2e::ScreenModel screen(80, 24);
  size_t fed = 0;
  Turns turns;
  int lastShown = -1;
  size_t start = 0;
  bool sounded = false;
  size_t wanted = static_cast<size_t>(seconds) * 44100;
  double cpuBefore = e2e::cpuSeconds(korvo.pid());
  auto wallBefore = e2e::Clock::now();
  auto deadline = wallBefore + std::chrono::seconds(seconds + 30);
  for (;;) {
    std::string all = korvo.output();
    size_t recorded = recorder.samplesSoFar();
    screen.feed(std::string_view(all).substr(fed));
    fed = all.size();
    if (!sounded) {
      start = firstSound(recorder.samples(recorded));
      sounded = start < recorded;
    }
    int shown = shownSeconds(screen.lines());
    if (sounded && shown > lastShown && lastShown >= 0)
      turns.seen.emplace_back(shown, recorded - start);
    if (shown >= 0) lastShown = shown;
    if (sounded && recorded - start >= wanted) break;
    ASSERT_LT(e2e::Clock::now(), deadline) << "recorded " << recorded << " samples";
    ASSERT_TRUE(korvo.running()) << korvo.output();
    std::this_thread::sleep_for(10ms);
  }
  double cpu = e2e::cpuSeconds(korvo.pid()) - cpuBefore;
  bool serverRealTime = server.realTime();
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
  EXPECT_EQ(same, span) << "first difference " << same << " samples after the first sound"
                        << (same < span ? differenceAfter(recorded, start + same, offline,
                                                          offlineStart + same)
                                        : "");

  if (display) {
    ASSERT_GE(turns.seen.size(), static_cast<size_t>(seconds) - 5)
        << "the display's time stood still";
    double early = turns.mean(0, 10, offlineStart);
    double late = turns.mean(turns.seen.size() - 10, 10, offlineStart);
    // The recorder's delay and the 10 ms between looks make a few tens of ms.
    EXPECT_NEAR(early, 0.0, 0.15) << "the display's time against the sound at the start";
    EXPECT_NEAR(late - early, 0.0, 0.1) << "the display drifted from the sound";
    std::printf(
        "display behind the recorded sound: %.0f ms over the first ten seconds, %.0f ms "
        "over the last ten (%zu turns)\n",
        1000 * early, 1000 * late, turns.seen.size());
  }
  std::printf("sound server real-time: %s, recorder real-time: %s\n", serverRealTime ? "yes" : "no",
              recorder.realTime() ? "yes" : "no");
  std::printf("%s under %u busy cores for %.0f s, %s display: %s", song.c_str(),
              std::thread::hardware_concurrency(), wall, display ? "with" : "without",
              stats.c_str());
  std::printf("samples compared: %zu (%.1f s), equal: %zu\n", span, span / 44100.0, same);
  std::printf("korvo CPU: %.3f s = %.2f %% of one core; key to exit: %.1f ms\n", cpu,
              100.0 * cpu / wall, keyToExit);
}

}  // namespace
