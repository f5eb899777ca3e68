// The korvo program run in-process over the device-less waveform-audio
// backend: the wave stream's close failures reach the console through the
// program, with the stream's text, after the description and before the end;
// the description itself, as text.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "driver.h"
#include "kobbuild.h"
#include "platform.h"
#include "temp_files.h"
#include "wave_double.h"

namespace {

std::vector<uint8_t> song() {
  KobModule song;
  song.flags = 0x03;
  song.hasDescription = true;
  song.description = "close";
  song.instruments = {
      KobInstrument{1, {0x01, 0x01, 0x10, 0x00, 0xF2, 0xF2, 0x44, 0x44, 0x00, 0x00, 0x00}}};
  song.orders = {0};
  song.patterns = {KobPattern{{KobLine{0, {KobEvent{0, 1, 4, 1, 0, 0}}}}}};
  return kobBuild(song);
}

// korvo run in process on `path` over the device-less backend (set up by
// the caller), ended by SIGINT once the stream plays: its exit status and
// what it printed.
std::pair<int, std::string> playUntilSignalled(const std::string& path) {
  waveDouble.startDevice();
  // Playback ends on SIGINT, which the console turns into a key press once
  // the program has opened the console; it has when the stream is playing.
  std::thread presser([] {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (waveDouble.delivered.load() < 16 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    kill(getpid(), SIGINT);
  });
  std::string program = "korvo", file = path;
  char* argv[] = {program.data(), file.data(), nullptr};
  testing::internal::CaptureStdout();
  int status = korvoMain(2, argv);
  std::string shown = testing::internal::GetCapturedStdout();
  presser.join();
  waveDouble.stopDevice();
  return {status, shown};
}

TEST(KorvoProgram, ShowsTheWaveStreamsCloseFailuresAtTheEnd) {
  struct Case {
    MMRESULT reset, close;
    const char* shown;
  } cases[] = {
      {MMSYSERR_NOERROR, MMSYSERR_NOERROR, ""},
      {MMSYSERR_ERROR, MMSYSERR_NOERROR, "waveOutReset error!\n"},
      {MMSYSERR_ERROR, MMSYSERR_ERROR, "waveOutReset error!\nwaveOutClose error!\n"},
  };
  support::TempFolder folder;
  const std::string path = folder.path("close.kob");
  support::writeFile(path, song());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    waveDouble.install();
    waveDouble.recordWrites = false;
    waveDouble.resetResult = c.reset;
    waveDouble.closeResult = c.close;
    auto [status, shown] = playUntilSignalled(path);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(shown,
              std::string("Now playing, press any key to exit!\nDescription: close \n") + c.shown);
    if (c.close != MMSYSERR_NOERROR) {  // the device the stream gave up on
      waveDouble.closeResult = MMSYSERR_NOERROR;
      EXPECT_EQ(waveOutClose(waveDouble.device()), MMSYSERR_NOERROR);
    }
  }
  waveDouble.remove();
}

// A module's description is shown as text, its layout kept and control
// characters and DEL shown as '?'; a module without one shows no line.
TEST(KorvoProgram, ShowsTheDescriptionAsText) {
  struct Case {
    bool has;
    const char* text;
    const char* line;
  } cases[] = {{true, "", "Description:  \n"},
               {true, "Song", "Description: Song \n"},
               {true, "a\tb\nc\x1b[2J\x7f", "Description: a\tb\nc?[2J? \n"},
               {false, "", ""}};
  support::TempFolder folder;
  const std::string path = folder.path("described.kob");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    KobModule module;
    module.flags = 0x03;
    module.hasDescription = c.has;
    module.description = c.text;
    module.orders = {0};
    module.patterns.resize(1);
    support::writeFile(path, kobBuild(module));
    waveDouble.install();
    waveDouble.recordWrites = false;
    auto [status, shown] = playUntilSignalled(path);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(shown, std::string("Now playing, press any key to exit!\n") + c.line);
  }
  waveDouble.remove();
}

}  // namespace
