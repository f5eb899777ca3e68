// korvo-info as a program: the JSON object's fields on built modules, the
// text form, and the error paths.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "fixtures.h"
#include "tool_run.h"

namespace {

const std::string infoTool = KORVO_INFO_PATH;
using nlohmann::json;

class InfoTool : public ::testing::Test {
 protected:
  json infoOf(const KobModule& m) {
    std::string path = scratch.path("m.kob");
    writeFile(path, kobBuild(m));
    ToolResult r = runTool(infoTool, {path, "--json"});
    EXPECT_EQ(r.status, 0) << r.err;
    return json::parse(r.out);  // throws, failing the test, unless it is valid JSON
  }
  TempFolder scratch;
};

TEST_F(InfoTool, JsonHoldsTheModulesFields) {
  json info = infoOf(loopingTune());
  EXPECT_EQ(info["description"], "fixture tune");
  EXPECT_EQ(info["samplesPerTick"], 882);
  EXPECT_EQ(info["ticksPerSecond"], 50);
  EXPECT_EQ(info["speed"], 3);
  ASSERT_EQ(info["instruments"].size(), 2u);
  EXPECT_EQ(info["instruments"][1]["number"], 2);
  std::array<uint8_t, 11> data = fixtureInstrument(2, 6).data;
  EXPECT_EQ(info["instruments"][1]["data"].get<std::vector<int>>(),
            std::vector<int>(data.begin(), data.end()));
  EXPECT_EQ(info["orders"], json::parse(R"([{"pattern":0}])"));
  ASSERT_EQ(info["patterns"].size(), 1u);
  EXPECT_EQ(info["patterns"][0]["storedLines"], json::parse("[0,4,8,16,40]"));
  EXPECT_EQ(info["patterns"][0]["events"], 7);
  EXPECT_EQ(info["length"]["found"], true);
  EXPECT_EQ(info["length"]["samples"], loopingTunePass);
  EXPECT_EQ(info["length"]["time"], "0:03.840");  // 169344 / 44100 s
  EXPECT_EQ(info["length"]["loop"]["order"], 0);
  EXPECT_EQ(info["length"]["loop"]["line"], 0);
  EXPECT_EQ(info["warnings"], json::array());
}

TEST_F(InfoTool, ReportsTheLoopPointAndWarnings) {
  KobModule m = introAndBody();
  m.instruments.push_back(fixtureInstrument(50, 0));
  json info = infoOf(m);
  EXPECT_EQ(info["description"], nullptr);
  EXPECT_EQ(info["samplesPerTick"], 2450);
  EXPECT_EQ(info["orders"], json::parse(R"([{"pattern":0},{"pattern":1},{"jump":1}])"));
  EXPECT_EQ(info["length"]["samples"], introAndBodyPass);
  EXPECT_EQ(info["length"]["loop"]["order"], 1);
  EXPECT_EQ(info["length"]["loop"]["line"], 0);
  EXPECT_EQ(info["length"]["loop"]["samples"], introAndBodyLoopStart);
  ASSERT_EQ(info["warnings"].size(), 1u);
  EXPECT_NE(info["warnings"][0].get<std::string>().find("above 31"), std::string::npos);
}

TEST_F(InfoTool, TextShowsTheSameReport) {
  std::string path = scratch.path("m.kob");
  writeFile(path, kobBuild(introAndBody()));
  ToolResult r = runTool(infoTool, {path});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* part : {"description:   (none)", "18 ticks a second (2450 samples a tick)",
                           "initial speed: 2 ticks a line", "length:        627200 samples (0:14.222)",
                           "loop point:    order 1, line 0, at 313600 samples (0:07.111)",
                           "orders:        3 entries: 0 1 ->1", "patterns:      2 used",
                           "warnings:      none"})
    EXPECT_NE(r.out.find(part), std::string::npos) << part << "\n" << r.out;
}

TEST_F(InfoTool, ErrorsAreOneLineWithTheRightStatus) {
  writeFile(scratch.path("bad.kob"), {'k', 'o', 'b', ' '});
  KobModule jumpFirst = loopingTune();
  jumpFirst.orders = {0x80};
  writeFile(scratch.path("jump.kob"), kobBuild(jumpFirst));
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* says;
  } cases[] = {
      {{}, 2, "INPUT"},
      {{scratch.path("bad.kob"), "--yaml"}, 2, "yaml"},
      {{scratch.path("missing.kob")}, 1, "No such file"},
      {{scratch.path("bad.kob"), "--json"}, 1, "KOB"},
      {{scratch.path("jump.kob")}, 1, "first order entry is a jump"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.says);
    ToolResult r = runTool(infoTool, c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.err.rfind("korvo-info: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty());
  }
}

}  // namespace
