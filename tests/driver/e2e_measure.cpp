// Measures korvo in the end-to-end setup: the processor time the process
// uses over ten seconds of playback, the time from a key to the program's
// end, and the underruns the audio layer counted. Run by hand:
//   korvo_e2e_measure [seconds [key-runs [module [columns]]]]
// With columns (0 by default) the terminal tells that width, and korvo draws
// its status display on it.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.h"

using namespace std::chrono_literals;

int main(int argc, char** argv) {
  int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
  int keyRuns = argc > 2 ? std::atoi(argv[2]) : 5;
  int columns = argc > 4 ? std::atoi(argv[4]) : 0;
  e2e::TempFolder folder;
  e2e::PulseServer server(folder);
  std::string error;
  if (!server.start(&error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  // As in the end-to-end tests, the sink's monitor is being recorded.
  e2e::MonitorRecorder recorder(server, folder.path("monitor.raw"));
  if (!recorder.start(&error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  bool ownSong = argc <= 3 || !*argv[3];
  std::string song = ownSong ? folder.path("song.kob") : argv[3];
  if (ownSong) e2e::writeFile(song, kobBuild(e2e::testSong()));
  e2e::Environment environment = server.clientEnvironment();
  environment.insert_or_assign("KORVO_STATS", std::string(1, '1'));

  std::vector<double> latencies;
  for (int run = 0; run < keyRuns; ++run) {
    e2e::KorvoProcess::Options options{{song}, environment, e2e::Input::Terminal};
    options.stderrPath = folder.path("stats.txt");
    options.columns = columns;
    options.rows = columns > 0 ? 24 : 0;
    e2e::KorvoProcess korvo(options);
    if (!korvo.start(&error) || !korvo.waitForOutput("Description: ", 10s)) {
      korvo.waitExit(2s);
      std::vector<uint8_t> why = e2e::readFile(options.stderrPath);
      std::fprintf(stderr, "korvo did not start playing: %s\n%s\n", korvo.output().c_str(),
                   std::string(why.begin(), why.end()).c_str());
      return 1;
    }
    std::this_thread::sleep_for(1s);
    if (run == 0) {
      double cpuBefore = e2e::cpuSeconds(korvo.pid());
      auto threadsBefore = e2e::threadCpuSeconds(korvo.pid());
      auto wallBefore = e2e::Clock::now();
      // The display's output is read as a terminal would read it.
      while (e2e::Clock::now() < wallBefore + std::chrono::seconds(seconds)) {
        korvo.output();
        std::this_thread::sleep_for(50ms);
      }
      double cpu = e2e::cpuSeconds(korvo.pid()) - cpuBefore;
      double wall = std::chrono::duration<double>(e2e::Clock::now() - wallBefore).count();
      std::printf("CPU: %.3f s over %.2f s of playback = %.2f %% of one core\n", cpu, wall,
                  100.0 * cpu / wall);
      for (const auto& [name, used] : e2e::threadCpuSeconds(korvo.pid())) {
        double before = 0;
        for (const auto& [oldName, oldSeconds] : threadsBefore)
          if (oldName == name) before = oldSeconds;
        std::printf("  thread %-24s %.3f s\n", name.c_str(), used - before);
      }
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(137 * run));  // vary the phase
    }
    auto keyTime = e2e::Clock::now();
    korvo.pressKey();
    int status = korvo.waitExit(5s);
    double latency = std::chrono::duration<double, std::milli>(korvo.exitTime() - keyTime).count();
    latencies.push_back(latency);
    std::vector<uint8_t> stats = e2e::readFile(options.stderrPath);
    std::printf("run %d: exit %d, key to exit %.1f ms, %s", run, status, latency,
                std::string(stats.begin(), stats.end()).c_str());
  }
  return 0;
}
