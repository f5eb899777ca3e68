// Measures korvo in the end-to-end setup: the processor time the process
// uses over ten seconds of playback, the time from a key to the program's
// end, and the underruns the audio layer counted. Run by hand:
//   korvo_e2e_measure [seconds [key-runs [module [columns]]]]
// KORVO_MEASURE_PROGRAM names another korvo to measure (an older build, to
// compare); PULSE_LATENCY_MSEC is handed on to korvo.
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
  // The sound server's latency may be asked for by hand, as a user would.
  if (const char* latency = std::getenv("PULSE_LATENCY_MSEC"))
    environment.insert_or_assign("PULSE_LATENCY_MSEC", std::string(latency));

  std::vector<double> latencies;
  for (int run = 0; run < keyRuns; ++run) {
    e2e::KorvoProcess::Options options{{song}, environment, e2e::Input::Terminal};
    options.stderrPath = folder.path("stats.txt");
    if (const char* program = std::getenv("KORVO_MEASURE_PROGRAM")) options.program = program;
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
      auto runsBefore = e2e::threadRuns(korvo.pid());
      auto serverBefore = e2e::threadRuns(server.pid());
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
      // Each thread's share, from the scheduler's counts: exact, and the
      // wake-ups.
      double exact = 0;
      for (const auto& [name, now] : e2e::threadRuns(korvo.pid())) {
        const e2e::ThreadRun& then = runsBefore[name];
        double used = now.seconds - then.seconds;
        exact += used;
        std::printf("  thread %-24s %.4f s on a core = %.3f %%, %.1f wake-ups a second\n",
                    name.c_str(), used, 100.0 * used / wall,
                    static_cast<double>(now.runs - then.runs) / wall);
      }
      std::printf("Exact: %.4f s = %.3f %% of one core\n", exact, 100.0 * exact / wall);
      // The sound server's share of the work: its threads over the same time.
      double served = 0;
      long serverRuns = 0;
      for (const auto& [name, now] : e2e::threadRuns(server.pid())) {
        served += now.seconds - serverBefore[name].seconds;
        serverRuns += now.runs - serverBefore[name].runs;
      }
      std::printf("Sound server: %.4f s = %.3f %% of one core, %.1f wake-ups a second\n", served,
                  100.0 * served / wall, static_cast<double>(serverRuns) / wall);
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
