// korvo.exe end to end under Wine: the cross-built program on a
// pseudo-terminal, sending its waveform-audio output through Wine's
// PulseAudio driver into the private server's null sink, recorded and
// compared sample for sample with korvo-render; the keys and signals that
// end playback; the refusals, each waiting for its key; and a missing sound
// server.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.h"
#include "kobbuild.h"
#include "wine_run.h"

namespace {

using namespace std::chrono_literals;
using wine::Input;
using wine::WineProcess;

std::string korvoExe() { return wine::windowsProgram("src/driver/korvo.exe"); }

// The first `samples` samples korvo-render makes of the module.
std::vector<int16_t> renderedByTool(const std::string& module, size_t samples) {
  std::string command = std::string("'") + KORVO_RENDER + "' --samples " + std::to_string(samples) +
                        " '" + module + "' -";
  std::vector<int16_t> out(samples);
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return {};
  size_t got = std::fread(out.data(), sizeof(int16_t), samples, pipe);
  int status = pclose(pipe);
  EXPECT_EQ(status, 0) << command;
  out.resize(got);
  return out;
}

size_t firstSound(const std::vector<int16_t>& samples) {
  return static_cast<size_t>(
      std::find_if(samples.begin(), samples.end(), [](int16_t s) { return s != 0; }) -
      samples.begin());
}

class KorvoUnderWine : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(access(korvoExe().c_str(), R_OK), 0)
        << korvoExe() << " is missing: cross-build korvo first (scripts/test.sh does)";
    e2e::writeFile(folder.path("song.kob"), kobBuild(e2e::testSong()));
  }
  bool startServer() {
    std::string error;
    bool started = server.start(&error);
    EXPECT_TRUE(started) << error;
    return started;
  }
  // korvo.exe with the arguments, in the test's folder, as a client of the
  // private sound server.
  std::unique_ptr<WineProcess> korvo(std::vector<std::string> args, Input input = Input::Terminal,
                                     e2e::Environment audio = {}) {
    if (audio.empty()) audio = server.clientEnvironment();
    auto process = std::make_unique<WineProcess>(korvoExe(), std::move(args), folder.root(),
                                                 std::move(audio), input);
    std::string error;
    EXPECT_TRUE(process->start(&error)) << error;
    return process;
  }
  // Starts korvo.exe on the song and waits until it shows that it plays.
  std::unique_ptr<WineProcess> playing(Input input = Input::Terminal) {
    auto process = korvo({"song.kob"}, input);
    std::string played = wine::asShown(std::string(e2e::nowPlaying) + e2e::songDescriptionLine);
    if (input == Input::Pipe) played = std::string(e2e::nowPlaying) + e2e::songDescriptionLine;
    EXPECT_TRUE(process->waitForShown(played, 20s)) << process->shown();
    return process;
  }
  e2e::TempFolder folder;
  e2e::PulseServer server{folder};
};

TEST_F(KorvoUnderWine, PlaysSampleForSampleAndEndsOnAKey) {
  ASSERT_TRUE(startServer());
  e2e::MonitorRecorder recorder(server, folder.path("monitor.raw"));
  std::string error;
  ASSERT_TRUE(recorder.start(&error)) << error;
  // The recorder delivers nothing for up to two seconds after it starts;
  // korvo starts once the capture has begun, so that its first sound is in it.
  auto deadline = wine::Clock::now() + 10s;
  while (recorder.samplesSoFar() == 0) {
    ASSERT_LT(wine::Clock::now(), deadline) << "the recorder delivers nothing";
    std::this_thread::sleep_for(10ms);
  }
  auto process = playing();
  ASSERT_TRUE(process->running()) << process->shown();

  // About three seconds of sound.
  size_t start = 0;
  deadline = wine::Clock::now() + 20s;
  for (;;) {
    size_t recorded = recorder.samplesSoFar();
    start = firstSound(recorder.samples(recorded));
    if (start < recorded && recorded - start >= 3 * 44100) break;
    ASSERT_LT(wine::Clock::now(), deadline) << "no sound recorded";
    std::this_thread::sleep_for(20ms);
  }
  size_t recordedBeforeKey = recorder.samplesSoFar();
  auto keyTime = wine::Clock::now();
  process->type("x");
  EXPECT_EQ(process->waitExit(5s), 0);
  auto exitDelay = process->exitTime() - keyTime;
  EXPECT_LT(exitDelay, 200ms);
  std::printf("key to exit: %.1f ms\n",
              std::chrono::duration<double, std::milli>(exitDelay).count());
  recorder.stop();
  EXPECT_EQ(process->shown(),
            wine::asShown(std::string(e2e::nowPlaying) + e2e::songDescriptionLine));

  // Everything recorded before the key, from the first sound on, is
  // korvo-render's output from its first sound on.
  std::vector<int16_t> recorded = recorder.samples(recordedBeforeKey);
  size_t span = recorded.size() - start;
  std::vector<int16_t> rendered = renderedByTool(folder.path("song.kob"), span + 8192);
  size_t renderedStart = firstSound(rendered);
  ASSERT_LT(renderedStart, 8192u);
  ASSERT_GE(rendered.size(), renderedStart + span);
  size_t same = 0;
  while (same < span && recorded[start + same] == rendered[renderedStart + same]) ++same;
  EXPECT_EQ(same, span) << "first difference " << same << " samples after the first sound";
  std::printf("%zu samples compared\n", span);
}

TEST_F(KorvoUnderWine, KeysSignalsAndPipedInputEndPlayback) {
  ASSERT_TRUE(startServer());
  struct Case {
    const char* what;
    Input input;
    void (*end)(WineProcess&);
  } cases[] = {
      {"Ctrl-C on the terminal", Input::Terminal, [](WineProcess& k) { k.type("\x03"); }},
      {"an arrow key", Input::Terminal, [](WineProcess& k) { k.type("\x1b[A"); }},
      {"Enter", Input::Terminal, [](WineProcess& k) { k.type("\r"); }},
      {"SIGINT", Input::Terminal, [](WineProcess& k) { k.sendSignal(SIGINT); }},
      {"a byte on a pipe", Input::Pipe, [](WineProcess& k) { k.type("k"); }},
      // The end of piped input is no key; a byte before it still is.
      {"the end of piped input, then nothing", Input::Pipe,
       [](WineProcess& k) {
         k.closeInput();
         std::this_thread::sleep_for(500ms);
         EXPECT_TRUE(k.running()) << "the end of input is no key";
         k.sendSignal(SIGINT);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto process = playing(c.input);
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(process->running()) << process->shown();
    auto endTime = wine::Clock::now();
    c.end(*process);
    EXPECT_EQ(process->waitExit(5s), 0);
    std::printf("%s: %.1f ms to exit\n", c.what,
                std::chrono::duration<double, std::milli>(process->exitTime() - endTime).count());
  }
}

TEST_F(KorvoUnderWine, RefusalsWaitForAKey) {
  e2e::writeFile(folder.path("bad.kob"), {'K', 'O', 'B', 'X', 0, 0, 0, 0});
  const std::string invalid = std::string("Invalid .kob file\n") + e2e::pressAnyKey;
  struct Case {
    std::vector<std::string> args;
    std::string shown;
    int status;
  } cases[] = {
      {{}, std::string("Usage: korvo.exe kobfile\n") + e2e::pressAnyKey, 2},
      {{"missing.kob"},
       std::string("cannot read \"missing.kob\": No such file or directory\n") + e2e::pressAnyKey,
       1},
      {{"bad.kob"}, invalid, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    auto process = korvo(c.args);
    std::string shown = wine::asShown(c.shown);
    ASSERT_TRUE(process->waitForShown(shown, 20s)) << process->shown();
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(process->running()) << "korvo must wait for a key";
    auto keyTime = wine::Clock::now();
    process->type("x");
    EXPECT_EQ(process->waitExit(5s), c.status);
    EXPECT_LT(process->exitTime() - keyTime, 1s);
    EXPECT_EQ(process->shown(), shown);

    // With piped input a byte is the key, and the end of the input ends the
    // wait as well.
    for (bool byte : {true, false}) {
      auto piped = korvo(c.args, Input::Pipe);
      ASSERT_TRUE(piped->waitForShown(c.shown, 20s)) << piped->shown();
      std::this_thread::sleep_for(200ms);
      EXPECT_TRUE(piped->running()) << "korvo must wait for a byte";
      if (byte)
        piped->type("x");
      else
        piped->closeInput();
      EXPECT_EQ(piped->waitExit(5s), c.status);
      EXPECT_EQ(piped->shown(), c.shown);
    }
  }
}

TEST_F(KorvoUnderWine, NoSoundServer) {
  e2e::Environment noServer = e2e::audioEnvironment(folder, "unix:" + folder.path("no-server"));
  auto process = korvo({"song.kob"}, Input::Terminal, noServer);
  const std::string shown = wine::asShown(std::string(e2e::nowPlaying) + "Audio open ERROR");
  ASSERT_TRUE(process->waitForShown(shown, 20s)) << process->shown();
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(process->running()) << "korvo must wait for a key";
  process->type("x");
  EXPECT_EQ(process->waitExit(5s), 1);
  EXPECT_EQ(process->shown(), shown);
}

}  // namespace
