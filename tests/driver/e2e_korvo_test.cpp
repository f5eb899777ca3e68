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

TEST_F(KorvoEndToEnd, NoAudioDevice) {
  // A sound server that is not there, and nothing that would start one.
  e2e::Environment noServer =
      e2e::audioEnvironment(folder, "unix:" + folder.path("no-server"));
  const std::string shown = std::string(nowPlaying) + "Audio open ERROR";
  // The message has no line break, and is on the terminal while korvo waits.
  expectRefusal({{songFile()}, noServer, Input::Terminal}, shown, 1);
  expectRefusal({{songFile()}, noServer, Input::Null}, shown, 1);
}

}  // namespace
