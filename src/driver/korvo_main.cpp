// The korvo program: loads and checks the module named on the command line,
// brings up the chip and the wave output, plays until a key is pressed and
// takes everything down again in order. Its exit status tells a normal end
// (0) from a usage error (2) and from a file or device that failed (1).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "driver.h"
#include "korvo.h"
#include "log_playback.h"
#include "platform.h"
#include "player.h"
#include "status_display.h"
#include "vgm.h"
#include "waveout.h"

namespace {

constexpr int exitPlayed = 0;
constexpr int exitFailed = 1;
constexpr int exitUsage = 2;

// Every early exit shows its message, waits for a key and ends with status.
int refuse(const char* message, int status) {
  std::printf("%s", message);
  consoleKeyWait();
  return status;
}

// The module's description, shown as the player starts it.
void printDescription(void*, const std::string& text) {
  std::printf("Description: %s \n", text.c_str());
  std::fflush(stdout);
}

// The wave stream's close failures, shown as the stream reports them.
void showWaveError(const char* message) { std::printf("%s", message); }

// The stream's refills come from the render clock.
void refillFromRenderClock(void*, uint8_t* destination, int32_t byteCount) {
  renderBlock(destination, byteCount);
}

// With KORVO_STATS set, standard error gets the device layer's underrun count
// at the end of playback, or why the audio device could not be opened, for
// measurements and diagnosis.
[[maybe_unused]] bool statsWanted() {
  const char* wanted = std::getenv("KORVO_STATS");
  return wanted && *wanted;
}

void reportStats() {
#if !defined(_WIN32)
  if (statsWanted())
    std::fprintf(stderr, "korvo: %llu underruns\n",
                 static_cast<unsigned long long>(waveOutUnderruns()));
#endif
}

void reportDeviceError() {
#if !defined(_WIN32)
  if (statsWanted()) std::fprintf(stderr, "korvo: %s\n", waveOutDeviceError());
#endif
}

// The audio device's own delay behind the queued buffers, where it is known.
int64_t deviceLatency() {
#if defined(_WIN32)
  return 0;
#else
  return waveOutDeviceLatency();
#endif
}

int play(const char* path) {
  if (!*path) return refuse("Usage: korvo.exe kobfile\n    Press any key!\n", exitUsage);
  playerState = PlayerState{};

  // A VGM log is told by its first bytes, whatever its name.
  if (vgmFileLooksLike(path)) return korvoPlayLog(path);
  ModuleImage image;
  std::string error;
  if (!moduleLoad(path, &image, &error)) {
    std::printf("%s\n", error.c_str());
    return refuse("    Press any key!\n", exitFailed);
  }
  std::optional<std::string> reason;
  bool magic = kobHasMagic(image.bytes, image.length);
  if (magic) reason = playerCheckModule(image.bytes, image.length);
  if (!magic || reason) {
    if (reason) std::printf("%s\n", reason->c_str());
    moduleFree(&image);
    return refuse("Invalid .kob file\n    Press any key!\n", exitFailed);
  }
  playerState.image = image.bytes;
  playerState.imageLength = image.length;

  std::printf("Now playing, press any key to exit!\n");
  if (!sessionCreateChip()) {
    moduleFree(&image);
    return refuse("Not enough memory for the FM chip\n    Press any key!\n", exitFailed);
  }
  WaveStream stream;
  waveSetReporter(stream, showWaveError);
  if (!waveOpen(stream, refillFromRenderClock, nullptr)) {
    reportDeviceError();
    sessionClose();
    moduleFree(&image);
    return refuse("Audio open ERROR", exitFailed);
  }
  // On a terminal the status display draws below the lines above; the render
  // clock feeds it only then.
  static StatusFeed feed;
  StatusDisplay display;
  if (display.begin(image.bytes, image.length, &feed, deviceLatency())) renderClockSetFeed(&feed);
  playerSetDescriptionHook(printDescription, nullptr);
  sessionStart(image.bytes, image.length);

  // A key ends the wait at once. Without the display the wait sleeps until
  // the key; with it the loop wakes for a frame every 100 ms (the audio
  // thread stamps each block, so the heard position needs no closer look).
  int keyWait = display.active() ? 100 : -1;
  while (!consoleKeyPollFor(keyWait)) display.update(StatusDisplay::Clock::now());

  display.end();
  playerStop();
  waveSilence(stream);
  renderClockSetFeed(nullptr);
  waveClose(stream);
  reportStats();
  sessionClose();
  playerSetDescriptionHook(nullptr, nullptr);
  moduleFree(&image);
  return exitPlayed;
}

constexpr const char* helpText =
    "Usage: korvo FILE\n"
    "Plays a KOB module or a VGM register log (.vgm, .vgz; told by its first\n"
    "bytes) through the sound device until a key is pressed, or until SIGINT,\n"
    "SIGTERM or SIGHUP. In the background of a terminal it plays without\n"
    "reading keys until it is brought to the foreground.\n"
    "On a terminal, a status display below its lines shows the time, the song's\n"
    "place and each channel's level as they are heard (modules only).\n"
    "\n"
    "Options, as the first argument (any other first argument is the file):\n"
    "  --help      show this help and exit\n"
    "  --version   show the version and exit\n"
    "\n"
    "Environment:\n"
    "  KORVO_STATS      when set and not empty: why the sound device could not be\n"
    "                   opened, or the underruns after playing, on standard error\n"
    "  SDL_AUDIODRIVER  the audio driver to use (pulseaudio, alsa, dummy, ...)\n"
    "  NO_COLOR         when set and not empty: the status display on a terminal\n"
    "                   without colours (TERM=dumb: one plain line)\n"
    "\n"
    "Exit status: 0 played, 1 the file or the sound device failed, 2 usage error.\n";

// --help and --version as the first argument are answered with exit status
// 0; any other first argument (also "./--help") names the file to play. -1:
// not an option.
int answerOption(const char* argument) {
  if (std::strcmp(argument, "--help") == 0) {
    std::fputs(helpText, stdout);
    return exitPlayed;
  }
  if (std::strcmp(argument, "--version") == 0) {
    std::printf("korvo %s\n", KORVO_VERSION_STRING);
    return exitPlayed;
  }
  return -1;
}

}  // namespace

int korvoMain(int argc, char** argv) {
  // Each message is on the console at once, also one without a line break.
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  int answered = answerOption(consoleFirstArgument(argc, argv));
  if (answered >= 0) return answered;
  consoleOpen();
  int status = play(consoleFirstArgument(argc, argv));
  consoleClose();
  return status;
}
