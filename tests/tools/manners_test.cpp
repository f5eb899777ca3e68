// The tools towards their user: --help and --version (also on a full
// device), unknown options and "--" for korvo-render, korvo-info and
// kob-compose; raw samples refused on a terminal, a closed pipe, an interrupt
// while the progress line shows, and sound-file failures told in
// korvo-render's own words.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <korvo.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "fixture_modules.h"
#include "output_file.h"
#include "terminal_io.h"
#include "tool_run.h"

namespace {

using support::PseudoTerminal;
using support::readUntil;

const std::string renderTool = KORVO_RENDER_PATH;
const std::string infoTool = KORVO_INFO_PATH;
const std::string composeTool = KORVO_COMPOSE_PATH;

struct Tool {
  const std::string* path;
  const char* name;
  const char* usage;               // the usage line's start
  std::vector<const char*> reads;  // what the help names as the tool's input
};
const Tool tools[] = {{&renderTool,
                       "korvo-render",
                       "Usage: korvo-render [OPTIONS] INPUT OUTPUT",
                       {"KOB module", "VGM log", ".kob", ".vgm", ".vgz"}},
                      {&infoTool,
                       "korvo-info",
                       "Usage: korvo-info [OPTIONS] INPUT...",
                       {"KOB modules", "VGM log", ".kob", ".vgm", ".vgz"}},
                      {&composeTool, "kob-compose", "Usage: kob-compose [OPTIONS] [FOLDER]", {}}};

// The columns a line of UTF-8 text takes (its lead bytes).
size_t columnsOf(const std::string& line) {
  return static_cast<size_t>(std::count_if(line.begin(), line.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

TEST(ToolManners, HelpFitsEightyColumnsAndVersionIsOneLine) {
  for (const Tool& tool : tools)
    for (const char* flag : {"-h", "--help"}) {
      SCOPED_TRACE(std::string(tool.name) + " " + flag);
      ToolResult help = runTool(*tool.path, {flag});
      EXPECT_EQ(help.status, 0);
      EXPECT_NE(help.out.find(std::string("\n") + tool.usage), std::string::npos) << help.out;
      for (const char* option : {"-h,--help", "-V,--version"})
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
      for (const char* input : tool.reads)
        EXPECT_NE(help.out.find(input), std::string::npos) << input << " missing from:\n"
                                                           << help.out;
      std::istringstream lines(help.out);
      for (std::string line; std::getline(lines, line);) EXPECT_LE(columnsOf(line), 80u) << line;
      EXPECT_TRUE(help.err.empty()) << help.err;
    }
  // --version wins over what else the line holds, as --help does.
  for (const Tool& tool : tools)
    for (std::vector<std::string> args :
         {std::vector<std::string>{"-V"}, std::vector<std::string>{"--version"},
          std::vector<std::string>{"no-such.kob", "--version"}}) {
      SCOPED_TRACE(std::string(tool.name) + " " + args[0]);
      ToolResult version = runTool(*tool.path, args);
      EXPECT_EQ(version.status, 0);
      EXPECT_EQ(version.out, std::string(tool.name) + " " + KORVO_VERSION_STRING + "\n");
      EXPECT_TRUE(version.err.empty()) << version.err;
    }
}

// An answer that cannot be written is a failure, not a silent success.
TEST(ToolManners, HelpAndVersionFailOnAFullDevice) {
  for (const Tool& tool : tools)
    for (const char* flag : {"--help", "-V"}) {
      SCOPED_TRACE(std::string(tool.name) + " " + flag);
      ToolResult r = runTool(*tool.path, {flag}, "/dev/full");
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, std::string(tool.name) +
                           ": cannot write standard output: " + std::strerror(ENOSPC) + "\n");
    }
}

TEST(ToolManners, UnknownOptionsAreNamedBeforeMissingArguments) {
  struct Case {
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {{"--bogus"}, "unknown option \"--bogus\" (see --help)"},
      {{"-q"}, "unknown option \"-q\" (see --help)"},
      {{"--bogus=3", "x.kob"}, "unknown option \"--bogus=3\" (see --help)"},
      {{"--bog\x1bus"}, "unknown option \"--bog?us\" (see --help)"},
  };
  for (const Tool& tool : tools)
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(tool.name) + " " + c.args[0]);
      ToolResult r = runTool(*tool.path, c.args);
      EXPECT_EQ(r.status, 2);
      EXPECT_EQ(r.err, std::string(tool.name) + ": " + c.says + "\n");
      EXPECT_TRUE(r.out.empty());
    }
  struct Extra {
    const std::string* tool;
    std::vector<std::string> args;
    const char* says;
  } extras[] = {
      {&renderTool, {"a.kob", "b.wav", "c.wav"}, "korvo-render: unexpected argument \"c.wav\""},
      {&renderTool,
       {"a.kob", "b.wav", "--", "-c.wav"},
       "korvo-render: unexpected argument \"-c.wav\""},
      {&composeTool, {"one", "two"}, "kob-compose: unexpected argument \"two\""},
  };
  for (const Extra& e : extras) {
    SCOPED_TRACE(e.says);
    ToolResult r = runTool(*e.tool, e.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, std::string(e.says) + " (see --help)\n");
  }
}

// After "--" a word that starts with '-' is a file name, for every tool.
TEST(ToolManners, DoubleDashEndsTheOptions) {
  TempFolder scratch;
  writeFile(scratch.path("-tune.kob"), kobBuild(loopingTune()));
  ASSERT_EQ(mkdir(scratch.path("-songs").c_str(), 0755), 0);
  struct Case {
    const std::string* tool;
    std::vector<std::string> args;
    const char* writes;  // the file the tool makes, or null
  } cases[] = {
      {&infoTool, {"--json", "--", "-tune.kob"}, nullptr},
      {&renderTool, {"--samples", "100", "--", "-tune.kob", "-tune.wav"}, "-tune.wav"},
      {&composeTool, {"--", "-songs"}, "-songs/canon.kob"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    ToolResult r = runTool(*c.tool, c.args, "", scratch.path(""));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.err.empty()) << r.err;
    if (c.writes) {
      struct stat made;
      EXPECT_EQ(stat(scratch.path(c.writes).c_str(), &made), 0) << c.writes;
    }
  }
  ToolResult info = runTool(infoTool, {"--json", "--", "-tune.kob"}, "", scratch.path(""));
  EXPECT_EQ(nlohmann::json::parse(info.out)["file"], "-tune.kob");
}

// Starts korvo-render with standard output and error on the descriptors
// given (-1: /dev/null), which are close-on-exec so that the program holds
// no other copy of them.
pid_t startRender(std::vector<std::string> args, int out, int err) {
  support::ChildSpec spec;
  spec.args = {renderTool};
  spec.args.insert(spec.args.end(), args.begin(), args.end());
  spec.out = out;
  spec.err = err;
  std::string error;
  pid_t pid = support::spawnChild(spec, &error);
  if (pid < 0) ADD_FAILURE() << error;
  return pid;
}

class RenderManners : public ::testing::Test {
 protected:
  std::string tune() {
    std::string path = scratch.path("tune.kob");
    writeFile(path, kobBuild(loopingTune()));
    return path;
  }
  TempFolder scratch;
};

TEST_F(RenderManners, RawSamplesAreRefusedOnATerminal) {
  PseudoTerminal terminal;
  int err[2];
  ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
  pid_t pid = startRender({tune(), "-"}, terminal.terminal(), err[1]);
  terminal.closeTerminal();
  close(err[1]);
  std::string said, shown;
  readUntil(err[0], &said, "");
  close(err[0]);
  readUntil(terminal.master(), &shown, "");
  EXPECT_EQ(waitTool(pid), 2);
  EXPECT_EQ(shown, "");  // not a byte of samples on the terminal
  EXPECT_EQ(said.rfind("korvo-render: OUTPUT - writes raw samples to standard output, which is a "
                       "terminal",
                       0),
            0u)
      << said;
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
}

// A reader that takes 100 bytes and closes the pipe, as head -c 100 does:
// korvo-render ends at once, by SIGPIPE as other programs do, without a
// word on standard error.
TEST_F(RenderManners, AClosedPipeEndsTheRenderQuietly) {
  int out[2], err[2];
  ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
  pid_t pid = startRender({"--loops", "100", tune(), "-"}, out[1], err[1]);
  close(out[1]);
  close(err[1]);
  std::string head;
  while (head.size() < 100) {
    char buffer[100];
    ssize_t got = read(out[0], buffer, 100 - head.size());
    ASSERT_GT(got, 0);
    head.append(buffer, static_cast<size_t>(got));
  }
  close(out[0]);
  std::string said;
  readUntil(err[0], &said, "");
  close(err[0]);
  EXPECT_EQ(waitTool(pid), 128 + SIGPIPE);
  EXPECT_EQ(said, "");
}

// Interrupted while the progress line shows on a terminal, korvo-render
// clears the line, removes its temporary file and ends by the signal.
TEST_F(RenderManners, AnInterruptClearsTheProgressLine) {
  std::string input = tune();
  std::vector<std::string> before = scratch.entries();
  PseudoTerminal terminal;
  pid_t pid =
      startRender({"--seconds", "36000", input, scratch.path("long.wav")}, -1, terminal.terminal());
  terminal.closeTerminal();
  std::string shown;
  bool progress = readUntil(terminal.master(), &shown, "% ");
  kill(pid, SIGINT);
  readUntil(terminal.master(), &shown, "");
  EXPECT_EQ(waitTool(pid), 128 + SIGINT);
  ASSERT_TRUE(progress) << shown;
  EXPECT_EQ(shown.rfind("\rkorvo-render: ", 0), 0u) << shown;
  const std::string clear = "\r\033[K";
  ASSERT_GE(shown.size(), clear.size());
  EXPECT_EQ(shown.substr(shown.size() - clear.size()), clear);
  EXPECT_EQ(scratch.entries(), before);
}

// A sound file that cannot be written says why in plain words: the
// system's reason, not the sound library's "System error : ..." text.
TEST(SoundFileWriter, FailuresGiveTheSystemsReason) {
  for (SoundFormat format : {SoundFormat::wav, SoundFormat::flac}) {
    SCOPED_TRACE(format == SoundFormat::wav ? "wav" : "flac");
    int fd = open("/dev/full", O_RDWR);
    ASSERT_GE(fd, 0);
    std::string error;
    SoundFile* sound = soundOpen(fd, format, &error);
    if (sound) {
      // The header may be kept back until the first samples or the close.
      std::vector<int16_t> samples(100000, 1000);
      bool written = soundWrite(sound, samples.data(), samples.size(), &error);
      std::string closeError;
      bool closed = soundClose(sound, &closeError);
      EXPECT_FALSE(written && closed);
      if (written) error = closeError;
    }
    close(fd);
    EXPECT_EQ(error, std::strerror(ENOSPC));
  }
}

}  // namespace
