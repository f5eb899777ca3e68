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
#include <random>
#include <vector>
#include <algorithm>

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

const char* const pressAnyKey = "    Press any key!\n";

int refuse(const KorvoOptions& options, const Refusal& refusal) {
#if defined(_WIN32)
  (void)options;
  std::printf("%s", refusal.consoleText.c_str());
  consoleKeyWait();
#else
  std::fprintf(stderr, "korvo: %s\n", refusal.line.c_str());
  if (options.hold) {
    std::printf("%s", pressAnyKey);
    consoleKeyWait();
  }
#endif
  return refusal.status;
}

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
** One run of the program: the files in the order they play, the one
** playback they play through (the device stays open from the first song to
** the last) and its status display. `listening` tells the single file of
** Part of the old console program (no option: any key ends it) from a list
** or a listener's option, which have keys of their own.
*/
struct Session {
  explicit Session(const KorvoOptions& given) : options(given) {}
  const KorvoOptions& options;
  std::vector<std::string> files;  // in the order they play
  bool listening = false;
  bool keys = false;  // the listener's keys, not "any key ends it"
  int repeat = -1;  // each song's repeat count
  std::vector<bool> refused;  // files found unplayable, passed over from then on
  Playback playback;
  StatusDisplay display;
  bool failed = false;  // a file or the device was refused
};

// How the listening to one song ended.
enum class Ending : uint8_t { ended, quit, interrupted, next, previous };

// What the display shows beside the song: which file of how many, and the
// channels muted.
void showListing(Session& s, size_t at) {
  unsigned muted = ~s.playback.channelMask.load() & 0x1FFu;
  s.display.setListing({static_cast<int>(at + 1), static_cast<int>(s.files.size()), muted});
}

/*
** A refusal of a file, said as the program says it (refuse, without the
** wait: that comes once, at the end). In a list the Windows console gets
** the shell's line, since it goes on to the next file.
*/
void report(Session& s, const Refusal& refusal) {
  s.display.end();
  s.failed = true;
#if defined(_WIN32)
  if (s.listening)
    std::printf("korvo: %s\n", refusal.line.c_str());
  else
    std::printf("%s", refusal.consoleText.c_str());
#else
  std::fprintf(stderr, "korvo: %s\n", refusal.line.c_str());
#endif
}

// The song in `path`, opened for the session; null after its refusal.
Song* openFile(Session& s, const char* path) {
  // A VGM log is told by its first bytes, whatever its name.
  SongFormat kind = vgmFileLooksLike(path) ? SongFormat::log : SongFormat::module;
  ModuleImage file;
  std::string error;
  if (!songFileLoad(path, kind, &file, &error)) {
    report(s, {exitFailed, error,
               error + (kind == SongFormat::log ? "\nInvalid VGM file\n" : "\n") + pressAnyKey});
    return nullptr;
  }
  SongRefusal refusal;
  Song* song = playbackOpenSong(file.bytes, file.length, s.repeat, &refusal);
  moduleFree(&file);
  if (!song) report(s, songRefusal(path, kind, refusal));
  return song;
}

// What is shown as a song starts: in a list, which file of how many; a
// log's notes and title.
void showSongLines(const Session& s, size_t at, const Song* song) {
  if (s.files.size() > 1)
    std::printf("File %zu of %zu: %s\n", at + 1, s.files.size(),
                playerShownText(s.files[at]).c_str());
  if (songFormat(song) == SongFormat::log) showLogTexts(song);
}

/*
** The first song brings everything up in the order of the console program:
** its lines, "Now playing", the table's chip at the song's clock, the wave
** stream opened with renderBlock and the playback as its context, the
** status display, the description and the start. Every later song takes the
** place of the one before between two blocks (the device goes on, writing
** silence meanwhile): the display of the song before is erased, the new
** song's lines shown and its display begun. False when the chip or the
** device could not be had (said as a refusal).
*/
bool startSong(Session& s, size_t at, Song* song) {
  Playback& p = s.playback;
  const char* path = s.files[at].c_str();
  bool first = !p.playing.load();
  s.display.end();
  if (first) {
    if (songFormat(song) == SongFormat::log && s.files.size() == 1) showLogTexts(song);
    std::printf(s.listening ? "Now playing, press q to quit, ? for the keys!\n"
                            : "Now playing, press any key to exit!\n");
    if (s.files.size() > 1) showSongLines(s, at, song);
    if (!playbackUseSong(p, song)) {
      report(s, memoryRefusal(path));
      return false;
    }
    waveSetReporter(p.stream, showWaveError);
    if (!waveOpen(p.stream, renderBlock, &p)) {
      report(s, {exitFailed, "cannot play " + quoted(path) + ": " + deviceError(),
                 "Audio open ERROR"});
      return false;
    }
  } else {
    showSongLines(s, at, song);
    playbackHold(p);
    if (!playbackUseSong(p, song)) {
      playbackRelease(p);
      report(s, memoryRefusal(path));
      return false;
    }
  }
  // On a terminal the status display draws below the lines above; the render
  // clock feeds it only then.
  p.fed = s.display.begin(p.song, &p.feed, deviceLatency());
  showListing(s, at);
  showDescription(p.song);
  if (first)
    playerStart(p);
  else
    playbackRelease(p);
  return true;
}

/*
** The key loop while a song plays. A key ends the wait at once. A single
** song played for ever without the display sleeps until the key; otherwise
** the loop wakes every 100 ms for a frame of the display (the audio thread
** stamps each block, so the heard position needs no closer look) and to see
** whether the song has ended. Without the listener's keys any key ends the
** song; an interrupt is a key too, and the program then ends by its signal.
*/
Ending listen(Session& s, size_t at) {
  Playback& p = s.playback;
  bool canEnd = songEnd(p.song) >= 0;
  for (;;) {
    int keyWait = s.display.active() || canEnd ? 100 : -1;
    ConsoleKey key = consoleReadKey(keyWait);
    if (key.kind == ConsoleKeyKind::interrupt) return Ending::interrupted;
    if (key.kind != ConsoleKeyKind::none && !s.keys) return Ending::quit;
    if (key.kind != ConsoleKeyKind::none) {
      ListenerAnswer answer = listenerKey(p, key);
      if (answer.move == ListenerMove::quit) return Ending::quit;
      if (answer.move == ListenerMove::nextFile) return Ending::next;
      if (answer.move == ListenerMove::previousFile) return Ending::previous;
      if (answer.seeked) s.display.seekTo(answer.position);
      if (answer.help) s.display.printAbove(listenerKeyHelp);
      showListing(s, at);
      canEnd = songEnd(p.song) >= 0;
    }
    s.display.update(StatusDisplay::Clock::now());
    if (playbackEndHeard(p)) return Ending::ended;
  }
}

// The files in the order they play: as given, or shuffled.
std::vector<std::string> playOrder(const KorvoOptions& options) {
  std::vector<std::string> files = options.files;
  if (options.shuffle) {
    std::mt19937 random(std::random_device{}());
    std::shuffle(files.begin(), files.end(), random);
  }
  return files;
}

/*
** Plays the files one after the other, each as often as the options say; a
** file that is refused is said and passed over. At the end (the last song
** heard to its end, or a key) playback is stopped and the stream closed in
** the order that keeps every sample of the audio thread off what the main
** thread frees. A refusal makes the status 1; with --hold, and always on
** the Windows console, korvo then waits for a key before it ends.
*/
int play(const KorvoOptions& options) {
  Session s(options);
  s.files = playOrder(options);
  s.listening = options.listening();
  s.repeat = options.loops > 0 ? options.loops - 1
             : options.forever || s.files.size() == 1 ? -1
                                                      : 0;
  s.keys = s.listening || options.keys;
  s.refused.assign(s.files.size(), false);
  s.playback.channelMask.store(options.channelMask);
  s.playback.stereo = options.stereoWidth >= 0;
  waveSetChannels(s.playback.stream, s.playback.stereo ? 2 : 1);
  Ending ending = Ending::ended;
  // n and the end of a song go on to the next file; p back to the one
  // before (from the first: the first again). Refused files are passed over.
  for (size_t at = 0; at < s.files.size();) {
    Song* song = s.refused[at] ? nullptr : openFile(s, s.files[at].c_str());
    if (song && options.stereoWidth >= 0) songSetStereoWidth(song, options.stereoWidth);
    if (song && !startSong(s, at, song)) break;
    if (!song) {
      s.refused[at] = true;
      ending = ending == Ending::previous && at > 0 ? Ending::previous : Ending::next;
    } else {
      ending = listen(s, at);
    }
    if (ending == Ending::quit || ending == Ending::interrupted) break;
    if (ending == Ending::previous) {
      size_t back = at;
      while (back > 0 && s.refused[--back]) {
      }
      if (!s.refused[back]) at = back;
    } else {
      ++at;
    }
  }
  s.display.end();
  if (s.playback.playing.load()) {
    playerStop(s.playback);
    s.playback.fed = false;
    waveClose(s.playback.stream);
    reportStats();
  }
  playbackClose(s.playback);
  bool wait = s.failed && ending != Ending::interrupted;
#if defined(_WIN32)
  if (wait && s.listening) std::printf("%s", pressAnyKey);
#else
  wait = wait && options.hold;
  if (wait) std::printf("%s", pressAnyKey);
#endif
  if (wait) consoleKeyWait();
  return s.failed ? exitFailed : exitPlayed;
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
