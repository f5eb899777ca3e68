// korvo end to end, refusing: the usage message, files that cannot be read or
// played, and a missing audio device, each with its exact console output, its
// wait for a key and its exit status.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.h"
#include "korvo.h"
#include "kobbuild.h"

namespace {

using namespace std::chrono_literals;
using e2e::Input;
using e2e::KorvoProcess;
using e2e::nowPlaying;
using e2e::pressAnyKey;
using e2e::songDescriptionLine;

class KorvoEndToEnd : public ::testing::Test {
 protected:
  e2e::TempFolder folder;

  std::string songFile() {
    std::string path = folder.path("song.kob");
    e2e::writeFile(path, kobBuild(e2e::testSong()));
    return path;
  }
  std::string errorText(const std::string& path) {
    std::vector<uint8_t> bytes = e2e::readFile(path);
    return std::string(bytes.begin(), bytes.end());
  }

  /*
  ** A refusal, as a shell tool refuses: korvo ends at once with `status`,
  ** its standard error holds one line that contains `named`, its output
  ** holds `shown` alone, and the terminal is as it was. With --hold the
  ** same line comes and korvo then waits for a key, as on a console.
  */
  void expectRefusal(KorvoProcess::Options options, int status, const std::string& named,
                     const std::string& shown = "") {
    SCOPED_TRACE(options.args.empty() ? std::string("(no arguments)") : options.args.front());
    options.stderrPath = folder.path("stderr.txt");
    for (bool hold : {false, true}) {
      KorvoProcess::Options run = options;
      if (hold) run.args.insert(run.args.begin(), "--hold");
      KorvoProcess korvo(run);
      std::string error;
      ASSERT_TRUE(korvo.start(&error)) << error;
      if (!hold) {
        EXPECT_EQ(korvo.waitExit(5s), status) << "korvo waited for a key: " << korvo.output();
      } else {
        ASSERT_TRUE(korvo.waitForOutput(pressAnyKey, 5s)) << korvo.output();
        std::this_thread::sleep_for(100ms);
        EXPECT_TRUE(korvo.running()) << "with --hold korvo must wait for a key";
        korvo.pressKey();
        EXPECT_EQ(korvo.waitExit(5s), status);
      }
      EXPECT_EQ(korvo.output(), hold ? shown + pressAnyKey : shown);
      std::string line = errorText(run.stderrPath);
      EXPECT_EQ(line.rfind("korvo: ", 0), 0u) << line;
      EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << line;
      EXPECT_NE(line.find(named), std::string::npos) << line << " does not name " << named;
      termios after{};
      ASSERT_TRUE(korvo.terminalSettings(&after));
      EXPECT_TRUE(e2e::sameTerminalSettings(e2e::freshTerminalSettings(), after))
          << "terminal not restored";
    }
  }
};

// Every way the command line or a file can be refused: one line on standard
// error naming what was wrong, the status (2 usage, 1 the rest), no wait.
TEST_F(KorvoEndToEnd, ArgumentsAndFilesAreRefusedOnOneLine) {
  std::vector<uint8_t> module = kobBuild(e2e::testSong());
  KobModule noOrders = e2e::testSong();
  noOrders.orders.clear();
  struct File {
    const char* name;
    std::vector<uint8_t> bytes;
  } files[] = {
      {"empty.kob", {}},
      {"text.kob", {'h', 'e', 'l', 'l', 'o', '\n'}},
      {"lower.kob", {'k', 'o', 'b', ' ', 0, 0, 0, 0}},
      {"three.kob", {'K', 'O', 'B'}},
      {"truncated.kob", std::vector<uint8_t>(module.begin(), module.begin() + 40)},
      {"no-orders.kob", kobBuild(noOrders)},
  };
  for (const File& f : files) {
    e2e::writeFile(folder.path(f.name), f.bytes);
    expectRefusal({{folder.path(f.name)}, {}, Input::Terminal}, 1,
                  "\"" + folder.path(f.name) + "\" is not a playable module: ");
  }

  struct Case {
    std::vector<std::string> args;
    int status;
    std::string named;
  } cases[] = {
      {{}, 2, "Usage: korvo [OPTIONS] FILE..."},
      {{""}, 2, "Usage: korvo [OPTIONS] FILE..."},
      {{"--"}, 2, "Usage: korvo [OPTIONS] FILE..."},
      {{"-x", songFile()}, 2, "unknown option \"-x\""},
      {{songFile(), "--Help"}, 2, "unknown option \"--Help\""},
      {{"--", "-h"}, 1, "cannot read \"-h\": No such file or directory"},
      {{"--loops", "0", songFile()}, 2, "--loops needs a number of passes from 1 on, not \"0\""},
      {{songFile(), "--loops=x"}, 2, "--loops needs a number of passes from 1 on, not \"x\""},
      {{songFile(), "--loops"}, 2, "--loops needs a number of passes"},
      {{"--loops", "2", "--forever", songFile()}, 2, "--loops and --forever cannot both"},
      {{"--shuffle=yes", songFile()}, 2, "--shuffle takes no value"},
      {{"--mute", "0", songFile()}, 2, "--mute needs channels from 1 to 9, comma-separated, not \"0\""},
      {{"--mute", "", songFile()}, 2, "--mute needs channels from 1 to 9"},
      {{"--solo=1,,2", songFile()}, 2, "--solo needs channels from 1 to 9"},
      {{"--stereo", "101", songFile()}, 2, "--stereo takes a width from 0 to 100, not \"101\""},
      {{folder.path("missing.kob")}, 1, "\"" + folder.path("missing.kob") + "\": No such file"},
      {{folder.root()}, 1, "\"" + folder.root() + "\": is a directory"},
  };
  for (const Case& c : cases) expectRefusal({c.args, {}, Input::Terminal}, c.status, c.named);
}

// --help and --version answer at once on standard output, on a terminal too
// (no key wait, the settings untouched), in 80 columns; into a device that
// takes nothing they fail.
TEST_F(KorvoEndToEnd, HelpAndVersion) {
  const std::string version = std::string("korvo ") + KORVO_VERSION_STRING + "\n";
  struct Case {
    std::vector<std::string> args;
    bool help;  // else the version
  } answered[] = {
      {{"--help"}, true},     {{"-h"}, true},          {{"song.kob", "--help"}, true},
      {{"--version"}, false}, {{"-V", "--help"}, false},
  };
  for (const Case& c : answered) {
    SCOPED_TRACE(c.args[0] + " of " + std::to_string(c.args.size()));
    KorvoProcess korvo({c.args, {}, Input::Terminal});
    std::string error;
    ASSERT_TRUE(korvo.start(&error)) << error;
    EXPECT_EQ(korvo.waitExit(5s), 0) << korvo.output();
    std::string shown = korvo.output();
    if (c.help) {
      EXPECT_EQ(shown.rfind("Usage: korvo [OPTIONS] FILE", 0), 0u) << shown;
      for (const char* option : {"  -h, --help ", "  -V, --version ", "  --hold ", "KORVO_STATS"})
        EXPECT_NE(shown.find(option), std::string::npos) << option << " in " << shown;
      for (size_t at = 0, next; at < shown.size(); at = next + 1) {
        next = shown.find('\n', at);
        EXPECT_LE(next - at, 79u) << shown.substr(at, next - at);
      }
    } else {
      EXPECT_EQ(shown, version);
    }
    termios after{};
    ASSERT_TRUE(korvo.terminalSettings(&after));
    EXPECT_TRUE(e2e::sameTerminalSettings(e2e::freshTerminalSettings(), after));
  }

  for (const char* option : {"--help", "--version"}) {
    SCOPED_TRACE(option);
    std::string command = std::string("exec '") + e2e::korvoBinary + "' " + option + " >/dev/full";
    support::ChildSpec spec;
    spec.args = {"/bin/sh", "-c", command};
    spec.err = open(folder.path("full.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    std::string error;
    pid_t pid = support::spawnChild(spec, &error);
    close(spec.err);
    ASSERT_GT(pid, 0) << error;
    EXPECT_EQ(support::waitChild(pid), 1);
    EXPECT_EQ(errorText(folder.path("full.txt")),
              "korvo: cannot write standard output: No space left on device\n");
  }
}

/*
** The unreadable file is refused for its permissions. root reads any file,
** so as root korvo runs as nobody there, and then it must reach the program,
** the file and the leak checker's suppressions wherever the build lives (a
** home folder of mode 0700, a path with blanks): all three are copied into a
** folder of /tmp that everybody may enter.
*/
TEST_F(KorvoEndToEnd, PathsThatCannotBeReadAreNamed) {
  std::string big = folder.path("big.kob");
  e2e::writeFile(big, {'K', 'O', 'B', ' '});
  ASSERT_EQ(truncate(big.c_str(), (16 << 20) + 1), 0);

  e2e::TempFolder open("/tmp", 0755);
  std::string program = open.path("korvo");
  std::string suppressions = open.path("lsan.supp");
  e2e::writeFile(program, e2e::readFile(e2e::korvoBinary));
  e2e::writeFile(suppressions, e2e::readFile(e2e::lsanSuppressions));
  ASSERT_EQ(chmod(program.c_str(), 0755), 0);
  ASSERT_EQ(chmod(suppressions.c_str(), 0644), 0);
  std::string locked = open.path("locked.kob");
  e2e::writeFile(locked, kobBuild(e2e::testSong()));
  ASSERT_EQ(chmod(locked.c_str(), 0), 0);

  KorvoProcess::Options tooLarge{{big}, {}, Input::Terminal};
  expectRefusal(tooLarge, 1, "\"" + big + "\": is larger than 16 MiB");
  KorvoProcess::Options unreadable{{locked}, {}, Input::Terminal};
  unreadable.asNobody = true;
  unreadable.program = program;
  unreadable.environment["LSAN_OPTIONS"] = e2e::leakCheckOptions(suppressions);
  expectRefusal(unreadable, 1, "\"" + locked + "\": Permission denied");
}

TEST_F(KorvoEndToEnd, NoAudioDeviceAndNoLibraryNoise) {
  // The ALSA library prints its own lines on standard error when it finds no
  // such device; korvo's line, which says why, must be all that reaches it.
  e2e::Environment alsa = {{"SDL_AUDIODRIVER", "alsa"}, {"AUDIODEV", "korvo_no_such_device"}};
  std::string path = songFile();
  expectRefusal({{path}, alsa, Input::Terminal}, 1,
                "cannot play \"" + path + "\": no sound device (audio device: ", nowPlaying);
  // A sound server that is not there, and nothing that would start one.
  e2e::Environment noServer = e2e::audioEnvironment(folder, "unix:" + folder.path("no-server"));
  expectRefusal({{path}, noServer, Input::Terminal}, 1,
                "cannot play \"" + path + "\": no sound device", nowPlaying);
}

}  // namespace

namespace {

using e2e::Job;

// Plays into SDL's dummy device: no sound server needed.
const e2e::Environment silentDevice = {{"SDL_AUDIODRIVER", "dummy"}};
const std::string playing = std::string(nowPlaying) + songDescriptionLine;

bool waitForSettings(KorvoProcess& korvo, bool raw, std::chrono::milliseconds timeout) {
  auto deadline = e2e::Clock::now() + timeout;
  for (;;) {
    termios now{};
    if (korvo.terminalSettings(&now) && ((now.c_lflag & (ICANON | ECHO)) == 0) == raw) return true;
    if (e2e::Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
}

class KorvoJobs : public KorvoEndToEnd {};

// A key that sends several bytes is one key press, and none of its bytes is
// left for the shell: refused (the key wait) and playing (the key poll).
TEST_F(KorvoJobs, KeysOfSeveralBytesAreOnePress) {
  struct Key {
    const char* name;
    const char* bytes;
  } keys[] = {
      {"Up", "\x1b[A"},   {"F1", "\x1bOP"},   {"F5", "\x1b[15~"},
      {"Alt-x", "\x1bx"}, {"Escape", "\x1b"},
  };
  for (const Key& key : keys) {
    for (bool refused : {true, false}) {
      SCOPED_TRACE(std::string(key.name) + (refused ? ", refused" : ", playing"));
      // A refusal waits for its key with --hold.
      KorvoProcess::Options options{
          refused ? std::vector<std::string>{"--hold", folder.path("missing.kob")}
                  : std::vector<std::string>{songFile()},
          silentDevice, Input::Terminal};
      options.job = Job::Foreground;
      KorvoProcess korvo(options);
      std::string error;
      ASSERT_TRUE(korvo.start(&error)) << error;
      ASSERT_TRUE(korvo.waitForOutput(refused ? pressAnyKey : playing, 5s)) << korvo.output();
      ASSERT_TRUE(waitForSettings(korvo, true, 2s)) << "korvo set no key mode";
      korvo.typeKey(key.bytes);
      EXPECT_EQ(korvo.waitExit(5s), refused ? 1 : 0);
      termios after{};
      ASSERT_TRUE(korvo.terminalSettings(&after));
      EXPECT_TRUE(e2e::sameTerminalSettings(e2e::freshTerminalSettings(), after));
      EXPECT_EQ(korvo.lineTheShellReads(), "\n") << "bytes of the key left for the shell";
    }
  }
}

// In the background korvo plays, leaves the terminal's settings and input
// alone (a key typed meanwhile stays for the shell) and ends by each of the
// signals that end it, the terminal restored, so that the shell sees it.
TEST_F(KorvoJobs, InTheBackgroundPlaysAndEndsOnASignal) {
  for (int number : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(number);
    KorvoProcess::Options options{{songFile()}, silentDevice, Input::Terminal};
    options.job = Job::Background;
    KorvoProcess korvo(options);
    std::string error;
    ASSERT_TRUE(korvo.start(&error)) << error;
    ASSERT_TRUE(korvo.waitForOutput(playing, 5s))
        << korvo.output() << ", stopped by " << korvo.stoppedBy();
    korvo.typeKey("x");
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(korvo.running()) << "a background korvo took a key";
    EXPECT_EQ(korvo.stoppedBy(), 0) << "stopped by job control";
    termios during{};
    ASSERT_TRUE(korvo.terminalSettings(&during));
    EXPECT_TRUE(e2e::sameTerminalSettings(e2e::freshTerminalSettings(), during));
    korvo.sendSignal(number);
    EXPECT_EQ(korvo.waitExit(5s), 128 + number);
    EXPECT_EQ(korvo.stoppedBy(), 0);
    EXPECT_EQ(korvo.output(), playing + "x")
        << "the terminal echoes the key, as it does for a shell";
    termios after{};
    ASSERT_TRUE(korvo.terminalSettings(&after));
    EXPECT_TRUE(e2e::sameTerminalSettings(e2e::freshTerminalSettings(), after));
    EXPECT_EQ(korvo.lineTheShellReads(), "x\n") << "the shell's input was taken";
  }
}

// Brought to the foreground (`fg`), a background korvo sets its key mode and
// ends on a key, leaving the terminal as it was.
TEST_F(KorvoJobs, BroughtToTheForegroundTakesKeys) {
  KorvoProcess::Options options{{songFile()}, silentDevice, Input::Terminal};
  options.job = Job::Background;
  KorvoProcess korvo(options);
  std::string error;
  ASSERT_TRUE(korvo.start(&error)) << error;
  ASSERT_TRUE(korvo.waitForOutput(playing, 5s))
      << korvo.output() << ", stopped by " << korvo.stoppedBy();
  std::this_thread::sleep_for(200ms);
  ASSERT_TRUE(waitForSettings(korvo, false, 0ms)) << "mode set from the background";
  ASSERT_TRUE(korvo.bringToForeground());
  ASSERT_TRUE(waitForSettings(korvo, true, 2s)) << "no key mode after fg";
  korvo.typeKey("\x1b[B");
  EXPECT_EQ(korvo.waitExit(5s), 0);
  EXPECT_EQ(korvo.stoppedBy(), 0);
  termios after{};
  ASSERT_TRUE(korvo.terminalSettings(&after));
  EXPECT_TRUE(e2e::sameTerminalSettings(e2e::freshTerminalSettings(), after));
  EXPECT_EQ(korvo.lineTheShellReads(), "\n");
}

}  // namespace

namespace {

/*
** A shell loop over three songs on a terminal, as a user types it: Ctrl-C
** ends korvo by SIGINT, and the shell, seeing its child killed by the
** signal, ends the loop (bash without job control sends it to the whole
** group and waits to see how the child takes it). The next song never
** starts.
*/
TEST_F(KorvoJobs, OneCtrlCEndsAShellLoop) {
  std::string song = songFile();
  KorvoProcess::Options options{{"-c",
                                 "for f in \"$@\"; do \"$KORVO\" \"$f\"; done; echo loop went on",
                                 "loop", song, song, song},
                                silentDevice, Input::Terminal};
  options.program = "/bin/bash";
  options.environment["KORVO"] = e2e::korvoBinary;
  KorvoProcess loop(options);
  std::string error;
  ASSERT_TRUE(loop.start(&error)) << error;
  ASSERT_TRUE(loop.waitForOutput(playing, 5s)) << loop.output();
  ASSERT_TRUE(waitForSettings(loop, true, 2s)) << "korvo set no key mode";
  loop.typeKey("\x03");
  EXPECT_EQ(loop.waitExit(5s), 128 + SIGINT) << loop.output();
  std::string shown = loop.output();
  EXPECT_EQ(shown.find("loop went on"), std::string::npos) << shown;
  EXPECT_EQ(shown.find(nowPlaying), shown.rfind(nowPlaying)) << "a second song started: " << shown;
  termios after{};
  ASSERT_TRUE(loop.terminalSettings(&after));
  EXPECT_TRUE(e2e::sameTerminalSettings(e2e::freshTerminalSettings(), after));
}

/*
** A list goes on past a file it cannot play: the refusal is one line on
** standard error, the other files play in turn (in the order given, or
** each once in some order with --shuffle; in stereo too), and korvo then
** ends by itself with status 1; with --hold it waits for a key first.
*/
TEST_F(KorvoJobs, AListPassesOverARefusedFile) {
  KobModule shortSong = e2e::testSong();
  shortSong.flags = 0x01;  // 1.28 s once through
  std::vector<std::string> songs;
  for (const char* name : {"a.kob", "b.kob", "c.kob"}) {
    songs.push_back(folder.path(name));
    e2e::writeFile(songs.back(), kobBuild(shortSong));
  }
  std::string missing = folder.path("missing.kob");
  struct Case {
    std::vector<std::string> args;
    bool hold;
  } cases[] = {
      {{songs[0], missing, songs[1]}, false},
      {{"--hold", songs[0], missing}, true},
      {{"--shuffle", songs[0], songs[1], missing, songs[2]}, false},
      {{"--stereo", "60", "--solo", "1,2", songs[2], missing}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    KorvoProcess::Options options{c.args, silentDevice, Input::Terminal};
    options.stderrPath = folder.path("stderr.txt");
    KorvoProcess korvo(options);
    std::string error;
    ASSERT_TRUE(korvo.start(&error)) << error;
    if (c.hold) {
      ASSERT_TRUE(korvo.waitForOutput(pressAnyKey, 10s)) << korvo.output();
      std::this_thread::sleep_for(100ms);
      EXPECT_TRUE(korvo.running()) << "with --hold korvo must wait for a key";
      korvo.pressKey();
    }
    EXPECT_EQ(korvo.waitExit(15s), 1) << korvo.output();
    std::string shown = korvo.output();
    size_t files = 0;
    for (const std::string& word : c.args)
      files += word.rfind("--", 0) != 0 && word != "60" && word != "1,2";
    for (const std::string& song : songs) {
      size_t played = 0;
      for (size_t at = shown.find(": " + song + "\n"); at != std::string::npos;
           at = shown.find(": " + song + "\n", at + 1))
        ++played;
      bool listed = std::find(c.args.begin(), c.args.end(), song) != c.args.end();
      EXPECT_EQ(played, listed ? 1u : 0u) << song << " in " << shown;
    }
    EXPECT_NE(shown.find(" of " + std::to_string(files) + ": "), std::string::npos) << shown;
    std::vector<uint8_t> bytes = e2e::readFile(options.stderrPath);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()),
              "korvo: cannot read \"" + missing + "\": No such file or directory\n");
  }
}

}  // namespace
