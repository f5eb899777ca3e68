// The korvo program: reads its command line, loads and checks the module or
// register log it names, brings up the chip and the wave output, plays until
// a key is pressed and takes everything down again in order. Its exit status
// tells a normal end (0) from a usage error (2) and from a file or device
// that failed (1).
#include <cerrno>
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

/*
** A refusal. On POSIX it is one line on standard error that names the file,
** and the program ends at once (with --hold it waits for a key first, for a
** terminal window that would otherwise close). The Windows console shows
** its own text on standard output and always waits: a console window of
** its own would vanish with the message.
*/
struct Refusal {
  int status;
  std::string line;         // the shell's line, without "korvo: " and the line break
  std::string consoleText;  // the Windows console's text, up to its wait
};

int refuse(const KorvoOptions& options, const Refusal& refusal) {
#if defined(_WIN32)
  (void)options;
  std::printf("%s", refusal.consoleText.c_str());
  consoleKeyWait();
#else
  std::fprintf(stderr, "korvo: %s\n", refusal.line.c_str());
  if (options.hold) {
    std::printf("    Press any key!\n");
    consoleKeyWait();
  }
#endif
  return refusal.status;
}

const char* const pressAnyKey = "    Press any key!\n";

// A file's name as the lines show it. Appended piece by piece: gcc 12
// misreads a chain of + on a temporary here (-Wrestrict).
std::string quoted(const char* path) {
  std::string text(1, '"');
  text.append(playerShownText(path)).push_back('"');
  return text;
}

Refusal memoryRefusal(const char* path) {
  return {exitFailed, "cannot play " + quoted(path) + ": not enough memory for the FM chip",
          std::string("Not enough memory for the FM chip\n") + pressAnyKey};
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

// Why the sound device could not be opened, where the platform tells it.
std::string deviceError() {
#if defined(_WIN32)
  return "no sound device";
#else
  const char* why = waveOutDeviceError();
  return why && *why ? std::string("no sound device (") + why + ")" : "no sound device";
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

// Why the file cannot be played: the engine's reason, with the file named.
// The console says it as the program always has: a module's check line
// (none for a file without the magic) and "Invalid .kob file", or the log
// reader's line naming the file and "Invalid VGM file".
Refusal songRefusal(const char* path, SongFormat kind, const SongRefusal& refusal) {
  if (refusal.fault == SongFault::memory) return memoryRefusal(path);
  if (kind == SongFormat::log) {
    std::string line = quoted(path) + " is not a playable VGM log: " + refusal.reason;
    return {exitFailed, line, line + "\nInvalid VGM file\n" + pressAnyKey};
  }
  std::string console = refusal.fault != SongFault::format ? refusal.reason + "\n" : "";
  return {exitFailed, quoted(path) + " is not a playable module: " + refusal.reason,
          console + "Invalid .kob file\n" + pressAnyKey};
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
int playFile(const KorvoOptions& options, const char* path, Playback& playback) {
  // A VGM log is told by its first bytes, whatever its name.
  SongFormat kind = vgmFileLooksLike(path) ? SongFormat::log : SongFormat::module;
  ModuleImage file;
  std::string error;
  if (!songFileLoad(path, kind, &file, &error)) {
    return refuse(options, {exitFailed, error,
                            error + (kind == SongFormat::log ? "\nInvalid VGM file\n" : "\n") +
                                pressAnyKey});
  }
  SongRefusal refusal;
  bool opened = playbackOpen(playback, file.bytes, file.length, &refusal);
  moduleFree(&file);
  if (!opened) return refuse(options, songRefusal(path, kind, refusal));
  if (kind == SongFormat::log) showLogTexts(playback.song);

  std::printf("Now playing, press any key to exit!\n");
  if (!playbackCreateChip(playback)) return refuse(options, memoryRefusal(path));
  waveSetReporter(playback.stream, showWaveError);
  if (!waveOpen(playback.stream, renderBlock, &playback))
    return refuse(options, {exitFailed, "cannot play " + quoted(path) + ": " + deviceError(),
                            "Audio open ERROR"});
  // On a terminal the status display draws below the lines above; the render
  // clock feeds it only then.
  StatusDisplay display;
  playback.fed = display.begin(playback.song, &playback.feed, deviceLatency());
  showDescription(playback.song);
  playerStart(playback);

  // A key ends the wait at once. Without the display the wait sleeps until
  // the key; with it the loop wakes for a frame every 100 ms (the audio
  // thread stamps each block, so the heard position needs no closer look).
  // An interrupt is a key too: the program then ends by its signal.
  int keyWait = display.active() ? 100 : -1;
  while (!consoleKeyPollFor(keyWait)) display.update(StatusDisplay::Clock::now());

  display.end();
  playerStop(playback);
  playback.fed = false;
  waveClose(playback.stream);
  reportStats();
  return exitPlayed;
}

int play(const KorvoOptions& options) {
  Playback playback;
  int status = playFile(options, options.files[0].c_str(), playback);
  playbackClose(playback);
  return status;
}

// The help or the version on standard output; a failed write (a full
// device, a closed output) is a failure, said on standard error.
int answer(const char* text) {
  if (std::fputs(text, stdout) >= 0 && std::fflush(stdout) == 0 && !std::ferror(stdout))
    return exitPlayed;
  std::fprintf(stderr, "korvo: cannot write standard output: %s\n", std::strerror(errno));
  return exitFailed;
}

}  // namespace

int korvoMain(int argc, char** argv) {
  // Each message is on the console at once, also one without a line break.
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  KorvoOptions options;
  std::string problem;
  KorvoCommand command = korvoReadCommandLine(argc, argv, &options, &problem);
  if (command == KorvoCommand::help) return answer(korvoHelpText);
  if (command == KorvoCommand::version)
    return answer((std::string("korvo ") + KORVO_VERSION_STRING + "\n").c_str());
  consoleOpen();
  int status = command == KorvoCommand::play ? play(options)
               : command == KorvoCommand::noFile
                   ? refuse(options, {exitUsage, problem,
                                      std::string("Usage: korvo.exe kobfile\n") + pressAnyKey})
                   : refuse(options, {exitUsage, problem, problem + "\n" + pressAnyKey});
  consoleClose();
  return status;
}
