// The korvo program run in-process over the device-less waveform-audio
// backend: the wave stream's close failures reach the console through the
// program, with the stream's text, after the description and before the end.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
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
    EXPECT_EQ(status, 0);
    EXPECT_EQ(shown,
              std::string("Now playing, press any key to exit!\nDescription: close \n") + c.shown);
    waveDouble.stopDevice();
    if (c.close != MMSYSERR_NOERROR) {  // the device the stream gave up on
      waveDouble.closeResult = MMSYSERR_NOERROR;
      EXPECT_EQ(waveOutClose(waveDouble.device()), MMSYSERR_NOERROR);
    }
  }
  waveDouble.remove();
}

}  // namespace
