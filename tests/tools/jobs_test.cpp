// korvo-render on a collection (-o DIR, --jobs N): every output is byte for
// byte the one a render of its file alone writes, a file that fails is one
// line while the others are written, the lines in the order of the inputs,
// the command line's errors, and an interrupt that leaves nothing behind.
// Run under ThreadSanitizer too (label "threads"): korvo-render's threads
// are the ones tested.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "fixture_modules.h"
#include "tool_run.h"
#include "vgm_programs.h"
#include "vgm_writer.h"

namespace {

const std::string renderTool = KORVO_RENDER_PATH;
const std::string sourceDir = KORVO_SOURCE_DIR;

class RenderJobs : public ::testing::Test {
 protected:
  void SetUp() override { std::filesystem::create_directory(scratch.path("out")); }
  std::string save(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::string path = scratch.path(name);
    writeFile(path, bytes);
    return path;
  }
  std::vector<std::string> outputs() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(scratch.path("out")))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  TempFolder scratch;
};

/*
** A collection of modules and logs on three threads, in each format and
** with the length, fade and channel options: each output equals the file
** korvo-render writes for that input alone, and the summary line counts
** the files and the music.
*/
TEST_F(RenderJobs, OutputsAreThoseOfRendersOneByOne) {
  const std::vector<std::string> inputs = {
      sourceDir + "/examples/canon.kob", sourceDir + "/examples/mountain_king.kob",
      save("busy.kob", kobBuild(nineChannelTune())), save("intro.kob", kobBuild(introAndBody())),
      save("drums.vgz", gzipBytes(rhythmProgram().bytes()))};
  const struct {
    const char* format;
    std::vector<std::string> options;
    bool modulesOnly;
  } cases[] = {
      {"wav", {"--seconds", "20"}, false},
      {"flac", {"--seconds", "15", "--fade", "3", "--stereo", "40", "--mute", "3,9"}, false},
      {"raw", {"--loops", "2", "--solo", "1,2,7"}, false},
      {"vgm", {"--seconds", "30"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    std::filesystem::remove_all(scratch.path("out"));
    std::filesystem::create_directory(scratch.path("out"));
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"-o", scratch.path("out"), "--format", c.format, "--jobs", "3"});
    std::vector<std::string> used;
    for (const std::string& input : inputs)
      if (!c.modulesOnly || input.ends_with(".kob")) used.push_back(input);
    args.insert(args.end(), used.begin(), used.end());
    ToolResult r = runTool(renderTool, args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // "korvo-render: 5 files, 1:40.000 of music in 0.52 s"
    const std::string head = "korvo-render: " + std::to_string(used.size()) + " files, ";
    EXPECT_EQ(r.out.rfind(head, 0), 0u) << r.out;
    EXPECT_NE(r.out.find(" of music in "), std::string::npos) << r.out;
    EXPECT_TRUE(r.out.ends_with(" s\n")) << r.out;
    ASSERT_EQ(outputs().size(), used.size());
    for (const std::string& input : used) {
      std::string name = std::filesystem::path(input).stem().string() + "." + c.format;
      std::vector<std::string> alone = c.options;
      alone.insert(alone.end(), {input, scratch.path("alone." + std::string(c.format))});
      ToolResult one = runTool(renderTool, alone);
      ASSERT_EQ(one.status, 0) << one.err;
      std::vector<uint8_t> expected = readFile(scratch.path("alone." + std::string(c.format)));
      EXPECT_GT(expected.size(), 1000u) << name;
      EXPECT_TRUE(readFile(scratch.path("out/" + name)) == expected) << name;
    }
  }
}

/*
** Files that fail among good ones: each failure is one line naming its
** file, the good ones are written, nothing else is left in the folder, and
** the exit status and the summary say that some failed.
*/
TEST_F(RenderJobs, AFailingFileIsOneLineAndTheOthersGoOn) {
  const std::string good = save("good.kob", kobBuild(loopingTune()));
  const std::string other = save("other.kob", kobBuild(introAndBody()));
  const std::string bad = save("bad.kob", {'K', 'O', 'B', 'X', 0, 0});
  const std::string log = save("log.vgm", rhythmProgram().bytes());
  const std::string missing = scratch.path("missing.kob");
  const std::string shortSong = save("short.kob", kobBuild(loopingTune()));
  for (const char* format : {"wav", "vgm"}) {
    SCOPED_TRACE(format);
    std::filesystem::remove_all(scratch.path("out"));
    std::filesystem::create_directory(scratch.path("out"));
    ToolResult r = runTool(renderTool, {"-o", scratch.path("out"), "--format", format, "--jobs",
                                        "2", good, bad, missing, log, other});
    EXPECT_EQ(r.status, 1);
    const bool vgm = std::string(format) == "vgm";
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), vgm ? 3 : 2) << r.err;
    for (const std::string& failed : {bad, missing})
      EXPECT_NE(r.err.find("\"" + failed + "\""), std::string::npos) << r.err;
    if (vgm) {
      EXPECT_NE(r.err.find("korvo-render: \"" + log + "\": the input is a VGM log already"),
                std::string::npos)
          << r.err;
    }
    std::vector<std::string> written = {std::string("good.") + format,
                                        std::string("other.") + format};
    if (!vgm) written.insert(written.begin() + 1, "log.wav");
    EXPECT_EQ(outputs(), written);
    EXPECT_NE(r.out.find(vgm ? "5 files (3 failed)" : "5 files (2 failed)"), std::string::npos)
        << r.out;
  }
  // A module in the folder under the name its log would take is left as it
  // is, and the others are written.
  std::filesystem::remove_all(scratch.path("out"));
  std::filesystem::create_directory(scratch.path("out"));
  const std::vector<uint8_t> kept = kobBuild(loopingTune());
  const std::string inFolder = save("out/kept.vgm", kept);
  ToolResult same =
      runTool(renderTool, {"-o", scratch.path("out"), "--format", "vgm", inFolder, good});
  EXPECT_EQ(same.status, 1);
  EXPECT_NE(same.err.find("kept.vgm\": it is the input file"), std::string::npos) << same.err;
  EXPECT_EQ(readFile(inFolder), kept);
  EXPECT_TRUE(std::filesystem::exists(scratch.path("out/good.vgm")));
  // A span that cannot be met names the file it is about.
  ToolResult fade =
      runTool(renderTool, {"-o", scratch.path("out"), "--fade", "5", shortSong, other});
  EXPECT_EQ(fade.status, 1);
  EXPECT_EQ(fade.err.rfind("korvo-render: \"" + shortSong + "\": --fade 5", 0), 0u) << fade.err;
}

/*
** The lines come in the order of the inputs, whichever file ends first:
** the first input is a pipe that fails only once the files after it are
** done (a module is read from it when the good file has been written), and
** its line still comes first.
*/
TEST_F(RenderJobs, LinesComeInTheOrderOfTheInputs) {
  const std::string late = scratch.path("late.kob");
  ASSERT_EQ(mkfifo(late.c_str(), 0600), 0);
  const std::string bad = save("bad.kob", {'K', 'O', 'B', 'X', 0, 0});
  const std::string good = save("good.kob", kobBuild(loopingTune()));
  const std::string missing = scratch.path("missing.kob");
  std::atomic<bool> stop{false};
  // Each time korvo-render opens the pipe it reads a few bytes that are no
  // module, and the end.
  std::thread feeder([&] {
    while (!stop) {
      int fd = std::filesystem::exists(scratch.path("out/good.wav"))
                   ? open(late.c_str(), O_WRONLY | O_NONBLOCK)
                   : -1;
      if (fd >= 0) {
        EXPECT_EQ(write(fd, "nope", 4), 4);
        close(fd);
      }
      usleep(5000);
    }
  });
  ToolResult r =
      runTool(renderTool, {"-o", scratch.path("out"), "--jobs", "3", late, bad, good, missing});
  stop = true;
  feeder.join();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 3) << r.err;
  const size_t first = r.err.find("\"" + late + "\""), second = r.err.find("\"" + bad + "\""),
               third = r.err.find("\"" + missing + "\"");
  EXPECT_NE(third, std::string::npos) << r.err;
  EXPECT_TRUE(first < second && second < third) << r.err;
  EXPECT_EQ(outputs(), (std::vector<std::string>{"good.wav"}));
}

TEST_F(RenderJobs, UsageErrorsAreOneLineAndWriteNothing) {
  const std::string a = save("a.kob", kobBuild(loopingTune()));
  std::filesystem::create_directory(scratch.path("sub"));
  const std::string b = save("sub/a.kob", kobBuild(loopingTune()));
  const std::string out = scratch.path("out");
  const std::vector<std::string> before = scratch.entries();
  const struct {
    std::vector<std::string> args;
    int status;
    const char* says;
  } cases[] = {
      {{"-o", out}, 2, "INPUT is required"},
      {{"-o", out, "--jobs", "0", a}, 2, "--jobs takes 1 to 256"},
      {{"-o", out, "--jobs", "257", a}, 2, "--jobs takes 1 to 256"},
      {{"-o", out, "--jobs", "many", a}, 2, "--jobs"},
      {{"-o", out, "--format", "mp3", a}, 2, "--format takes wav, flac, raw or vgm"},
      {{"-o", out, "--format", "vgm", "--stereo", a}, 2, "no channels of its own"},
      {{"-o", out, "--stems", "x-%d.wav", a}, 2, "leave out -o"},
      {{"-o", out, a, b}, 2, "would both be rendered to"},
      {{"-o", out, a, a}, 2, "would both be rendered to"},
      {{"--jobs", "2", a, scratch.path("x.wav")}, 2, "--jobs is for a render into a folder"},
      {{"--format", "flac", a, scratch.path("x.wav")}, 2, "--format is for a render into"},
      {{"-o", scratch.path("nowhere"), a}, 1, "No such file or directory"},
      {{"-o", a, scratch.path("x.kob")}, 1, "not a folder"},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const std::string& arg : c.args) shown += arg + " ";
    SCOPED_TRACE(shown);
    expectRefusal(runTool(renderTool, c.args), c.status, "korvo-render", c.says);
    EXPECT_EQ(scratch.entries(), before);
    EXPECT_TRUE(outputs().empty());
  }
}

// An interrupt while several files are written: the program ends by the
// signal once its threads are joined, and no file is left in the folder.
TEST_F(RenderJobs, AnInterruptLeavesNoFile) {
  std::vector<std::string> args = {"--seconds", "36000", "-o", scratch.path("out"), "--jobs", "3"};
  for (const char* name : {"a.kob", "b.kob", "c.kob", "d.kob"})
    args.push_back(save(name, kobBuild(loopingTune())));
  for (int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal);
    int pid = startTool(renderTool, args);
    for (int wait = 0; wait < 6000 && outputs().size() < 3; ++wait) usleep(10000);
    ASSERT_EQ(outputs().size(), 3u) << "three files under way";
    kill(pid, signal);
    EXPECT_EQ(waitTool(pid), 128 + signal);
    EXPECT_TRUE(outputs().empty());
  }
}

}  // namespace
