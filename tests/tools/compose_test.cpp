// The example songs: the committed files are what the composer writes, they
// pass the module check, and together they cover what the examples are for
// (a long song on all nine channels, the slow tick rate, the effects).
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>

#include "player.h"
#include "tool_run.h"

namespace {

const std::string composeTool = KORVO_COMPOSE_PATH;
const std::string examples = std::string(KORVO_SOURCE_DIR) + "/examples/";
const char* const songs[] = {"greensleeves.kob", "canon.kob", "mountain_king.kob"};

TEST(Examples, CommittedFilesAreTheComposersOutput) {
  TempFolder scratch;
  ToolResult r = runTool(composeTool, {scratch.path("")});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string written;
  for (const char* song : songs) {
    EXPECT_EQ(readFile(scratch.path(song)), readFile(examples + song))
        << song << " differs from what kob-compose writes: run kob-compose examples";
    written +=
        scratch.path(song) + ": " + std::to_string(readFile(examples + song).size()) + " bytes\n";
  }
  // A folder given with its trailing '/' is not given a second one.
  EXPECT_EQ(r.out, written);
}

// A folder that cannot take the songs is one line with the system's reason
// and status 1. An empty name is no folder (joined with "/" it named the
// root folder, and as root the songs went there).
TEST(Examples, TheComposerRefusesAFolderItCannotWriteInto) {
  TempFolder scratch;
  writeFile(scratch.path("file"), {});
  struct Case {
    std::string folder, says;
  } cases[] = {
      {"", "cannot write into \"\": No such file or directory"},
      {scratch.path("missing"), "cannot write \"" + scratch.path("missing/greensleeves.kob") +
                                    "\": No such file or directory"},
      {scratch.path("file"),
       "cannot write \"" + scratch.path("file/greensleeves.kob") + "\": Not a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    bool inRoot = std::filesystem::exists(std::string("/") + songs[0]);
    ToolResult r = runTool(composeTool, {c.folder}, "", scratch.root());
    if (r.status == 0 && c.folder.empty() && !inRoot)
      for (const char* song : songs) std::filesystem::remove(std::string("/") + song);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "kob-compose: " + c.says + "\n");
    EXPECT_TRUE(r.out.empty()) << r.out;
  }
  EXPECT_EQ(scratch.entries(), std::vector<std::string>{"file"});
}

struct SongFacts {
  SongLength length;
  KobSummary summary;
  std::set<int> channels, effects;
  bool orderJump = false;
};

SongFacts factsOf(const char* song) {
  SongFacts f;
  std::vector<uint8_t> bytes = readFile(examples + song);
  EXPECT_FALSE(playerCheckModule(bytes.data(), uint32_t(bytes.size()))) << song;
  f.summary = kobSummarize(bytes.data(), uint32_t(bytes.size()));
  auto scratch = std::make_unique<SongLengthScratch>();
  f.length = playerSongLength(bytes.data(), uint32_t(bytes.size()), 3600LL * 44100, scratch.get());
  for (const KobPatternInfo& p : f.summary.patterns)
    for (const KobLineInfo& line : p.lines)
      for (const KobEventInfo& e : line.events) {
        if (e.note != 0) f.channels.insert(e.channel);
        if (e.effect != 0) f.effects.insert(e.effect);
      }
  for (uint8_t entry : f.summary.orders) f.orderJump |= (entry & 0x80) != 0;
  return f;
}

TEST(Examples, CoverTheirPurposes) {
  bool longOnAllChannels = false, slowRate = false, effects = false;
  for (const char* song : songs) {
    SCOPED_TRACE(song);
    SongFacts f = factsOf(song);
    EXPECT_FALSE(f.summary.error);
    EXPECT_TRUE(f.summary.warnings.empty());
    EXPECT_TRUE(f.summary.hasDescription);
    ASSERT_TRUE(f.length.found);
    EXPECT_GE(f.length.samples, 60 * 44100);  // each is a real piece, a minute or more
    longOnAllChannels |= f.length.samples >= 120 * 44100 && f.channels.size() == 9;
    slowRate |= f.summary.samplesPerTick == 2450;
    auto uses = [&](int effect) { return f.effects.count(effect) != 0; };
    effects |= uses(1) && uses(2) && uses(3) && (uses(5) || uses(10)) && uses(15) &&
               (uses(13) || f.orderJump);
  }
  EXPECT_TRUE(longOnAllChannels);
  EXPECT_TRUE(slowRate);
  EXPECT_TRUE(effects);
}

}  // namespace
