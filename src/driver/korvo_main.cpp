// The korvo program: loads and checks the module or register log named on
// the command line, brings up the chip and the wave output, plays until a key
// is pressed and takes everything down again in order. Its exit status tells a normal end
// (0) from a usage error (2) and from a file or device that failed (1).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <string>

#include "driver.h"
#include "engine.h"
#include "korvo.h"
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

// A module's description, as it is shown.
void printDescription(const std::string& text) {
  std::printf("Description: %s \n", text.c_str());
  std::fflush(stdout);
}

// The wave stream's close failures, shown as the stream reports them.
void showWaveError(const char* message) { std::printf("%s", message); }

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

// Why the file cannot be played, as the program has always said it: a
// module's check line (none for a file without the magic) and "Invalid .kob
// file", or the log reader's line naming the file and "Invalid VGM file".
int refuseSong(const char* path, SongFormat kind, const SongRefusal& refusal) {
  if (refusal.fault == SongFault::memory)
    return refuse("Not enough memory for the FM chip\n    Press any key!\n", exitFailed);
  if (kind == SongFormat::log) {
    std::printf("\"%s\" is not a playable VGM log: %s\n", playerShownText(path).c_str(),
                refusal.reason.c_str());
    return refuse("Invalid VGM file\n    Press any key!\n", exitFailed);
  }
  if (refusal.fault != SongFault::format) std::printf("%s\n", refusal.reason.c_str());
  return refuse("Invalid .kob file\n    Press any key!\n", exitFailed);
}

// What a log shows before it plays: the reader's notes on it and its title.
void showLogTexts(const Song* song) {
  for (const std::string& warning : songWarnings(song))
    std::printf("Note: %s\n", playerShownText(warning).c_str());
  const VgmLog* log = songLog(song);
  if (log->hasTags && !log->tags[vgmTitle].empty())
    std::printf("%s\n", playerShownText(log->tags[vgmTitle]).c_str());
}

// A module's description, shown as it starts.
void showDescription(const Song* song) {
  uint32_t length = 0;
  const uint8_t* image = songImage(song, &length);
  if (!image) return;
  KobLayout layout = kobReadLayout(image, length);
  if (!layout.hasDescription) return;
  std::string_view text(reinterpret_cast<const char*>(image + kobDescriptionOffset),
                        layout.descriptionLength);
  printDescription(playerShownText(text, true));
}

/*
** Modules and logs take the one path: the file read whole, opened on the song
** engine, the table's chip made at the song's clock, the wave stream opened
** with renderBlock and the playback as its context, the status display (a
** module's), the start, the key, and the stop and close in the order that
** keeps every sample of the audio thread off what the main thread frees.
*/
int playFile(const char* path, Playback& playback) {
  // A VGM log is told by its first bytes, whatever its name.
  SongFormat kind = vgmFileLooksLike(path) ? SongFormat::log : SongFormat::module;
  ModuleImage file;
  std::string error;
  if (!songFileLoad(path, kind, &file, &error)) {
    std::printf("%s\n", error.c_str());
    return refuse(
        kind == SongFormat::log ? "Invalid VGM file\n    Press any key!\n" : "    Press any key!\n",
        exitFailed);
  }
  SongRefusal refusal;
  bool opened = playbackOpen(playback, file.bytes, file.length, &refusal);
  moduleFree(&file);
  if (!opened) return refuseSong(path, kind, refusal);
  if (kind == SongFormat::log) showLogTexts(playback.song);

  std::printf("Now playing, press any key to exit!\n");
  if (!playbackCreateChip(playback))
    return refuse("Not enough memory for the FM chip\n    Press any key!\n", exitFailed);
  waveSetReporter(playback.stream, showWaveError);
  if (!waveOpen(playback.stream, renderBlock, &playback)) {
    reportDeviceError();
    return refuse("Audio open ERROR", exitFailed);
  }
  // On a terminal the status display draws below the lines above; the render
  // clock feeds it only then.
  StatusDisplay display;
  playback.fed = display.begin(playback.song, &playback.feed, deviceLatency());
  showDescription(playback.song);
  playerStart(playback);

  // A key ends the wait at once. Without the display the wait sleeps until
  // the key; with it the loop wakes for a frame every 100 ms (the audio
  // thread stamps each block, so the heard position needs no closer look).
  int keyWait = display.active() ? 100 : -1;
  while (!consoleKeyPollFor(keyWait)) display.update(StatusDisplay::Clock::now());

  display.end();
  playerStop(playback);
  playback.fed = false;
  waveClose(playback.stream);
  reportStats();
  return exitPlayed;
}

int play(const char* path) {
  if (!*path) return refuse("Usage: korvo.exe kobfile\n    Press any key!\n", exitUsage);
  Playback playback;
  int status = playFile(path, playback);
  playbackClose(playback);
  return status;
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
