// Hand-made malformed modules and logs through all three programs. Each
// module case is either refused, with the module check's reason on one line
// and the right exit status (and no output file left behind), or played
// safely: rendered to its full length, summarised with a warning for what
// playback skips, and played by korvo until an interrupt ends it normally.
// Each log case is refused with the reader's line. In the sanitizer build
// any read outside a file ends the program and fails the case.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "malformed_logs.h"
#include "malformed_modules.h"
#include "terminal_io.h"
#include "tool_run.h"

namespace {

const std::string renderTool = KORVO_RENDER_PATH;
const std::string infoTool = KORVO_INFO_PATH;
const std::string playerProgram = KORVO_PLAYER_PATH;

using malformed::Case;
using malformed::cases;

class Malformed : public ::testing::TestWithParam<Case> {
 protected:
  TempFolder scratch;
  std::string input;
  void SetUp() override {
    input = scratch.path("in.kob");
    writeFile(input, GetParam().file);
  }
};

TEST_P(Malformed, KorvoRender) {
  const Case& c = GetParam();
  std::string output = scratch.path("out.wav");
  ToolResult r = runTool(renderTool, {"--samples", "8820", input, output});
  if (!c.refusedFor.empty()) {
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(c.refusedFor), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(scratch.entries(), std::vector<std::string>{"in.kob"});
  } else {
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readSound(output).size(), 8820u);
  }
}

TEST_P(Malformed, KorvoInfo) {
  const Case& c = GetParam();
  ToolResult r = runTool(infoTool, {input});
  if (!c.refusedFor.empty()) {
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.err.find(c.refusedFor), std::string::npos) << r.err;
  } else {
    EXPECT_EQ(r.status, 0) << r.err;
    if (!c.warning.empty()) {
      EXPECT_NE(r.out.find(c.warning), std::string::npos) << r.out;
    }
  }
}

/*
** korvo refuses a module on one line of standard error and ends at once. A
** playable module plays on SDL's dummy device (no sound hardware needed)
** until an interrupt, which ends it; a build without the audio layer
** accepts it and then finds no device.
*/
TEST_P(Malformed, Korvo) {
  const Case& c = GetParam();
  if (!c.refusedFor.empty()) {
    ToolResult r = runTool(playerProgram, {input});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("\" is not a playable module: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.refusedFor), std::string::npos) << r.err;
    return;
  }
  if (!KORVO_TEST_AUDIO) {
    ToolResult r = runTool(playerProgram, {input});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(r.out, "Now playing, press any key to exit!\n");
    EXPECT_NE(r.err.find(": no sound device"), std::string::npos) << r.err;
    return;
  }
  // korvo has its signal handlers in place once it says it plays; from then
  // on it plays for 400 ms before the interrupt.
  int out[2];
  ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
  support::ChildSpec spec;
  spec.args = {playerProgram, input};
  spec.environment = {{"SDL_AUDIODRIVER", "dummy"}};
  spec.out = out[1];
  std::string error;
  pid_t pid = support::spawnChild(spec, &error);
  close(out[1]);
  ASSERT_GT(pid, 0) << error;
  std::string shown;
  bool playing = support::readUntil(out[0], &shown, "Now playing, press any key to exit!\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  kill(pid, SIGINT);
  EXPECT_TRUE(playing) << shown;
  EXPECT_EQ(support::waitChild(pid), 128 + SIGINT) << shown;
  close(out[0]);
}

INSTANTIATE_TEST_SUITE_P(Modules, Malformed, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& param) {
                           return malformed::testName(param.param.name);
                         });

/*
** The logs: each program ends with status 1 and the reader's reason, the
** tools on one line of standard error and with no output file made. Bytes
** without the log's magic are no log at all: refused as neither a module
** nor a log, in words of their own.
*/
class MalformedLog : public ::testing::TestWithParam<malformed::LogCase> {
 protected:
  TempFolder scratch;
  std::string input;
  bool noMagic = false;
  void SetUp() override {
    input = scratch.path("in.vgm");
    writeFile(input, GetParam().bytes());
    noMagic = std::string(GetParam().message).find("magic") != std::string::npos;
  }
  void expectReason(const std::string& said) {
    if (!noMagic) {
      EXPECT_NE(said.find(GetParam().message), std::string::npos) << said;
    } else {
      EXPECT_FALSE(said.empty());
    }
  }
};

TEST_P(MalformedLog, KorvoRenderAndKorvoInfo) {
  for (const std::string& tool : {renderTool, infoTool}) {
    SCOPED_TRACE(tool);
    std::vector<std::string> args = {input};
    if (tool == renderTool) args.push_back(scratch.path("out.wav"));
    ToolResult r = runTool(tool, args);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    expectReason(r.err);
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(scratch.entries(), std::vector<std::string>{"in.vgm"});
  }
}

// korvo refuses before it opens the sound device, on one line of standard
// error, as the tools do.
TEST_P(MalformedLog, Korvo) {
  ToolResult r = runTool(playerProgram, {input});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  expectReason(r.err);
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_EQ(r.out, "");
}

INSTANTIATE_TEST_SUITE_P(Logs, MalformedLog, ::testing::ValuesIn(malformed::logCases()),
                         [](const ::testing::TestParamInfo<malformed::LogCase>& param) {
                           return malformed::testName(param.param.name);
                         });

}  // namespace
