// What the README and scripts/play.sh promise, against the programs: the
// examples' durations as korvo shows them, and the play script taking file
// names from the folder it is started in.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "tool_run.h"

namespace {

using support::readText;
using support::writeScript;

const std::string sourceDir = KORVO_SOURCE_DIR;
const std::string infoTool = KORVO_INFO_PATH;

// One entry of the README's list of the examples: "- `name.kob`: text; m:ss."
// over one or more lines, up to the next entry or a blank line.
struct ListedSong {
  std::string file;
  int minutes = -1, seconds = -1;
};

std::vector<ListedSong> listedSongs(const std::string& readme) {
  std::vector<ListedSong> songs;
  const std::string mark = "\n- `";
  for (size_t at = readme.find(mark); at != std::string::npos; at = readme.find(mark, at + 1)) {
    size_t name = at + mark.size(), close = readme.find('`', name);
    if (close == std::string::npos || readme.compare(close - 4, 4, ".kob") != 0) continue;
    size_t end = std::min(readme.find("\n- ", close), readme.find("\n\n", close));
    std::string entry = readme.substr(close, end - close);
    ListedSong song;
    song.file = readme.substr(name, close - name);
    size_t time = entry.rfind("; ");
    if (time != std::string::npos &&
        std::sscanf(entry.c_str() + time, "; %d:%2d.", &song.minutes, &song.seconds) != 2)
      song.minutes = song.seconds = -1;
    songs.push_back(song);
  }
  return songs;
}

// Each entry ends with the song's length as korvo's display shows it: m:ss of
// one pass, the leading tick included, rounded down (the display's own rule).
TEST(Readme, ExampleDurationsAreWhatThePlayerShows) {
  std::vector<ListedSong> songs = listedSongs(readText(sourceDir + "/README.md"));
  ASSERT_EQ(songs.size(), 3u) << "the README's list of the example songs has changed its form";
  for (const ListedSong& song : songs) {
    SCOPED_TRACE(song.file);
    ASSERT_GE(song.minutes, 0) << "no \"; m:ss.\" at the entry's end";
    ToolResult r = runTool(infoTool, {"--json", sourceDir + "/examples/" + song.file});
    ASSERT_EQ(r.status, 0) << r.err;
    int64_t seconds = nlohmann::json::parse(r.out)["length"]["wavSamples"].get<int64_t>() / 44100;
    EXPECT_EQ(song.minutes * 60 + song.seconds, seconds)
        << "the README gives " << song.minutes << ":" << song.seconds;
  }
}

// scripts/play.sh in a tree of its own, with the set-up and the build as
// stubs, and korvo as one that fails unless each argument is a file it can
// see from where it runs (it notes its folder and arguments).
class PlayScript : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* folder : {"tree", "tree/scripts", "tree/examples", "tree/build",
                               "tree/build/src", "tree/build/src/driver", "bin", "elsewhere"})
      ASSERT_EQ(mkdir(scratch.path(folder).c_str(), 0755), 0) << folder;
    std::vector<uint8_t> script = readFile(sourceDir + "/scripts/play.sh");
    writeFile(scratch.path("tree/scripts/play.sh"), script);
    writeScript(scratch.path("tree/scripts/deps.sh"), "exit 0\n");
    // cmake as far as the script meets it: a configure records its
    // generator in the build folder's cache and refuses another one there.
    writeScript(
        scratch.path("bin/cmake"),
        "#!/bin/sh\nbuild= gen=\n"
        "while [ $# -gt 0 ]; do case $1 in\n"
        "  --build) exit 0;; -B) build=$2; shift;; -G) gen=$2; shift;;\n"
        "esac; shift; done\n"
        "cache=$build/CMakeCache.txt\n"
        "if [ -f \"$cache\" ]; then\n"
        "  [ -z \"$gen\" ] || grep -qx \"CMAKE_GENERATOR:INTERNAL=$gen\" \"$cache\" || exit 1\n"
        "else echo \"CMAKE_GENERATOR:INTERNAL=${gen:-Unix Makefiles}\" > \"$cache\"; fi\n");
    writeScript(scratch.path("tree/build/src/driver/korvo"),
                "#!/bin/sh\npwd > \"" + scratch.path("called") + "\"\n" +
                    "for f; do echo \"$f\" >> \"" + scratch.path("called") +
                    "\"; [ -f \"$f\" ] || exit 9; done\n");
    writeFile(scratch.path("tree/examples/greensleeves.kob"), {'K', 'O', 'B', ' '});
    writeFile(scratch.path("elsewhere/mysong.kob"), {'K', 'O', 'B', ' '});
  }
  // The script's exit status, run by bash from the folder `elsewhere`.
  int play(const std::vector<std::string>& args) {
    support::ChildSpec spec;
    spec.args = {"bash", scratch.path("tree/scripts/play.sh")};
    spec.args.insert(spec.args.end(), args.begin(), args.end());
    spec.environment["PATH"] = scratch.path("bin") + ":" + std::getenv("PATH");
    spec.folder = scratch.path("elsewhere");
    std::string error;
    pid_t pid = support::spawnChild(spec, &error);
    EXPECT_GT(pid, 0) << error;
    return pid > 0 ? support::waitChild(pid) : -1;
  }
  TempFolder scratch;
};

TEST_F(PlayScript, NamesAreTakenFromTheCallersFolder) {
  ASSERT_EQ(play({"mysong.kob"}), 0) << readText(scratch.path("called"));
  EXPECT_EQ(readText(scratch.path("called")), scratch.path("elsewhere") + "\nmysong.kob\n");
}

TEST_F(PlayScript, WithoutArgumentsItPlaysTheExample) {
  ASSERT_EQ(play({}), 0) << readText(scratch.path("called"));
  EXPECT_EQ(
      readText(scratch.path("called")),
      scratch.path("elsewhere") + "\n" + scratch.path("tree/examples/greensleeves.kob") + "\n");
}

// The first run makes build/ with Ninja; a build folder made before, with
// another generator, is built as it is (CMake refuses a second generator).
TEST_F(PlayScript, ABuildFolderMadeBeforeKeepsItsGenerator) {
  const std::string cache = scratch.path("tree/build/CMakeCache.txt");
  ASSERT_EQ(play({}), 0);
  EXPECT_EQ(readText(cache), "CMAKE_GENERATOR:INTERNAL=Ninja\n");
  const std::string made = "CMAKE_GENERATOR:INTERNAL=Unix Makefiles\n";
  writeFile(cache, std::vector<uint8_t>(made.begin(), made.end()));
  EXPECT_EQ(play({}), 0);
  EXPECT_EQ(readText(cache), made);
}

// The README's list of the build options (under "Installing") names each
// option the top-level CMakeLists.txt declares.
TEST(Readme, ListsEveryBuildOption) {
  std::string readme = readText(sourceDir + "/README.md");
  size_t from = readme.find("The build options"), to = readme.find("\n## ", from);
  ASSERT_NE(from, std::string::npos) << "the README's list of the build options is gone";
  std::string list = readme.substr(from, to - from);
  std::istringstream lines(readText(sourceDir + "/CMakeLists.txt"));
  int options = 0;
  for (std::string line; std::getline(lines, line);) {
    bool declared = line.rfind("option(KORVO_", 0) == 0 ||
                    (line.rfind("set(KORVO_", 0) == 0 && line.find(" CACHE ") != std::string::npos);
    if (!declared) continue;
    size_t at = line.find("KORVO_");
    std::string name = line.substr(at, line.find(' ', at) - at);
    ++options;
    EXPECT_NE(list.find("`" + name + "`"), std::string::npos) << name << " is not in the README";
  }
  EXPECT_GT(options, 0) << "no build options found in CMakeLists.txt";
}

}  // namespace
