// korvo end to end, refusing: the usage message, files that cannot be read or
// played, and a missing audio device, each with its exact console output, its
// wait for a key and its exit status.
#include <gtest/gtest.h>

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
  // Starts korvo, expects `shown` before the key and `status` after it.
  void expectRefusal(KorvoProcess::Options options, const std::string& shown, int status) {
    KorvoProcess korvo(options);
    std::string error;
    ASSERT_TRUE(korvo.start(&error)) << error;
    ASSERT_TRUE(korvo.waitForOutput(shown, 5s)) << korvo.output();
    if (options.input == Input::Null) {
      // At the end of input the key wait returns at once.
      EXPECT_EQ(korvo.waitExit(5s), status);
    } else {
      std::this_thread::sleep_for(100ms);
      EXPECT_TRUE(korvo.running()) << "korvo must wait for a key";
      korvo.pressKey();
      EXPECT_EQ(korvo.waitExit(5s), status);
      termios after{};
      ASSERT_TRUE(korvo.terminalSettings(&after));
      EXPECT_TRUE(e2e::sameTerminalSettings(e2e::freshTerminalSettings(), after))
          << "terminal not restored";
    }
    EXPECT_EQ(korvo.output(), shown);
  }
};

TEST_F(KorvoEndToEnd, UsageWithoutAFileName) {
  const std::string usage = std::string("Usage: korvo.exe kobfile\n") + pressAnyKey;
  expectRefusal({{}, {}, Input::Terminal}, usage, 2);
  expectRefusal({{""}, {}, Input::Terminal}, usage, 2);
  expectRefusal({{"", folder.path("ignored.kob")}, {}, Input::Null}, usage, 2);
}

// --help and --version as the first argument answer at once, on a terminal
// too (no key wait, the settings untouched); every other argument is still
// a file name, "./--help" and "-h" included.
TEST_F(KorvoEndToEnd, HelpAndVersion) {
  const std::string version = std::string("korvo ") + KORVO_VERSION_STRING + "\n";
  struct Case {
    std::vector<std::string> args;
    bool help;  // else the version
  } answered[] = {
      {{"--help"}, true},
      {{"--help", "song.kob"}, true},
      {{"--version"}, false},
      {{"--version", "--help"}, false},
  };
  for (const Case& c : answered) {
    SCOPED_TRACE(c.args[0] + " of " + std::to_string(c.args.size()));
    KorvoProcess korvo({c.args, {}, Input::Terminal});
    std::string error;
    ASSERT_TRUE(korvo.start(&error)) << error;
    EXPECT_EQ(korvo.waitExit(5s), 0) << korvo.output();
    std::string shown = korvo.output();
    if (c.help) {
      EXPECT_EQ(shown.rfind("Usage: korvo FILE\n", 0), 0u) << shown;
      for (const char* option : {"  --help ", "  --version ", "KORVO_STATS"})
        EXPECT_NE(shown.find(option), std::string::npos) << option << " in " << shown;
    } else {
      EXPECT_EQ(shown, version);
    }
    termios after{};
    ASSERT_TRUE(korvo.terminalSettings(&after));
    EXPECT_TRUE(e2e::sameTerminalSettings(e2e::freshTerminalSettings(), after));
  }

  for (const std::string name : {"./--help", "-h", "--Help", "-", "--versions"}) {
    SCOPED_TRACE(name);
    KorvoProcess korvo({{name}, {}, Input::Null});
    std::string error;
    ASSERT_TRUE(korvo.start(&error)) << error;
    EXPECT_EQ(korvo.waitExit(5s), 1);
    EXPECT_EQ(korvo.output(),
              "cannot read \"" + name + "\": No such file or directory\n" + pressAnyKey);
  }
}

TEST_F(KorvoEndToEnd, FilesThatCannotBePlayedAreRefused) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* firstLine;  // empty: the invalid-file message alone
  } cases[] = {
      {"lower.kob", {'k', 'o', 'b', ' ', 0, 0, 0, 0}, ""},
      {"kobx.kob", {'K', 'O', 'B', 'X', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, ""},
      {"three.kob", {'K', 'O', 'B'}, ""},
      {"empty.kob", {}, ""},
  };
  const std::string invalid = std::string("Invalid .kob file\n") + pressAnyKey;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = folder.path(c.name);
    e2e::writeFile(path, c.bytes);
    // A second argument changes nothing.
    expectRefusal({{path, "second"}, {}, Input::Null}, invalid, 1);
  }

  // A module with the magic that the module check refuses: its reason first.
  KobModule broken = e2e::testSong();
  broken.orders.clear();
  std::string path = folder.path("no-orders.kob");
  e2e::writeFile(path, kobBuild(broken));
  KorvoProcess korvo({{path}, {}, Input::Null});
  std::string error;
  ASSERT_TRUE(korvo.start(&error)) << error;
  EXPECT_EQ(korvo.waitExit(5s), 1);
  std::string shown = korvo.output();
  ASSERT_GE(std::count(shown.begin(), shown.end(), '\n'), 3) << shown;
  EXPECT_EQ(shown.substr(shown.find('\n') + 1), invalid) << shown;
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

  struct Case {
    std::string path;
    const char* reason;
    bool asNobody;
  } cases[] = {
      {folder.path("missing.kob"), "No such file or directory", false},
      {folder.root(), "is a directory", false},
      {big, "larger than 16 MiB", false},
      {locked, "Permission denied", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    KorvoProcess::Options options{{c.path}, {}, Input::Terminal};
    if (c.asNobody) {
      options.asNobody = true;
      options.program = program;
      options.environment["LSAN_OPTIONS"] = e2e::leakCheckOptions(suppressions);
    }
    KorvoProcess korvo(options);
    std::string error;
    ASSERT_TRUE(korvo.start(&error)) << error;
    ASSERT_TRUE(korvo.waitForOutput(pressAnyKey, 5s)) << korvo.output();
    korvo.pressKey();
    EXPECT_EQ(korvo.waitExit(5s), 1);
    std::string shown = korvo.output();
    std::string line = shown.substr(0, shown.find('\n'));
    EXPECT_NE(line.find(c.path), std::string::npos) << line;
    EXPECT_NE(line.find(c.reason), std::string::npos) << line;
    EXPECT_EQ(shown, line + "\n" + pressAnyKey);
  }
}

TEST_F(KorvoEndToEnd, NoAudioDeviceAndNoLibraryNoise) {
  // The ALSA library prints its own lines on standard error when it finds no
  // such device; korvo's two messages must be all that reaches the terminal,
  // and KORVO_STATS still tells why.
  e2e::Environment alsa = {{"SDL_AUDIODRIVER", "alsa"}, {"AUDIODEV", "korvo_no_such_device"}};
  const std::string shown = std::string(nowPlaying) + "Audio open ERROR";
  expectRefusal({{songFile()}, alsa, Input::Terminal}, shown, 1);

  alsa["KORVO_STATS"] = "1";
  KorvoProcess::Options options{{songFile()}, alsa, Input::Null};
  options.stderrPath = folder.path("stats.txt");
  expectRefusal(options, shown, 1);
  std::vector<uint8_t> bytes = e2e::readFile(options.stderrPath);
  std::string stats(bytes.begin(), bytes.end());
  EXPECT_EQ(stats.rfind("korvo: audio device: ", 0), 0u) << stats;
  EXPECT_EQ(std::count(stats.begin(), stats.end(), '\n'), 1) << stats;
}

TEST_F(KorvoEndToEnd, NoAudioDevice) {
  // A sound server that is not there, and nothing that would start one.
  e2e::Environment noServer = e2e::audioEnvironment(folder, "unix:" + folder.path("no-server"));
  const std::string shown = std::string(nowPlaying) + "Audio open ERROR";
  // The message has no line break, and is on the terminal while korvo waits.
  expectRefusal({{songFile()}, noServer, Input::Terminal}, shown, 1);
  expectRefusal({{songFile()}, noServer, Input::Null}, shown, 1);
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
      KorvoProcess::Options options{
          {refused ? folder.path("missing.kob") : songFile()}, silentDevice, Input::Terminal};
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
// alone (a key typed meanwhile stays for the shell) and ends normally on
// each of the signals that end it.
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
    EXPECT_EQ(korvo.waitExit(5s), 0);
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
