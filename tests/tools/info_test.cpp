// korvo-info as a program: the JSON object's fields on built modules, the
// text form, and the error paths.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>

#include "fixture_modules.h"
#include "tool_run.h"
#include "vgm_writer.h"

namespace {

// Builds small modules in memory, saves them in a scratch folder, runs the info tool on them as a
// child process and compares its exit status, standard output and standard error with fixed
// expectations. Most JSON checks go through one fixture helper that saves, runs and parses; tests
// of the text form, of several files or of failures call the tool directly. Expected lengths come
// from the fixture modules' own constants, so a change to those tunes also changes the numbers and
// texts written out here.
const std::string infoTool = KORVO_INFO_PATH;
using nlohmann::json;

// GoogleTest constructs a new fixture object for each test, so the tests can reuse names such as
// m.kob without seeing each other's files.
class InfoTool : public ::testing::Test {
 protected:
  // Every call writes the same m.kob, so a second call in one test replaces the first module; a
  // test that needs its file later saves it under another name. The status check is an EXPECT
  // because an ASSERT cannot be used in a function that returns a value.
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
  EXPECT_EQ(info["format"], "kob");
  EXPECT_EQ(info["description"], "fixture tune");
  // 44100 samples a second / 882 samples a tick gives the 50 ticks a second expected next.
  EXPECT_EQ(info["samplesPerTick"], 882);
  EXPECT_EQ(info["ticksPerSecond"], 50);
  EXPECT_EQ(info["speed"], 3);
  ASSERT_EQ(info["instruments"].size(), 2u);
  // The list position and the instrument's number are separate things: position 1 holds number 2.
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
  // Number 50 can be stored and read, so the report must still succeed with status 0; it is
  // expected to cause the single warning checked at the end.
  m.instruments.push_back(fixtureInstrument(50, 0));
  json info = infoOf(m);
  // A module without a description gives JSON null, where the text form prints "(none)".
  EXPECT_EQ(info["description"], nullptr);
  EXPECT_EQ(info["samplesPerTick"], 2450);
  EXPECT_EQ(info["orders"], json::parse(R"([{"pattern":0},{"pattern":1},{"jump":1}])"));
  // The pass covers the intro and the body: 627200 samples / 2450 = 256 ticks, or 128 lines at 2
  // ticks a line. The loop starts halfway, at 313600 samples, where order 1 begins.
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
  // Each part is searched for on its own, so the order of the report's lines is not checked, but
  // the column spacing inside a part is.
  for (const char* part :
       {"description:   (none)", "18 ticks a second (2450 samples a tick)",
        "initial speed: 2 ticks a line", "length:        627200 samples (0:14.222)",
        "loop point:    order 1, line 0, at 313600 samples (0:07.111)",
        "orders:        3 entries: 0 1 ->1", "patterns:      2 used", "warnings:      none"})
    EXPECT_NE(r.out.find(part), std::string::npos) << part << "\n" << r.out;
}

// One of each: the counts read "1 entry", "1 stored line", "1 event".
TEST_F(InfoTool, CountsOfOneAreSingular) {
  KobModule m;
  m.instruments = {fixtureInstrument(1, 0)};
  KobPattern p;
  // A single stored line, number 0, holding a single event, so that each count in the report is
  // one.
  p.lines = {{0, {{0, 1, 4, 1, 0, 0}}}};
  m.patterns = {p};
  m.orders = {0};
  std::string path = scratch.path("one.kob");
  writeFile(path, kobBuild(m));
  ToolResult r = runTool(infoTool, {path});
  ASSERT_EQ(r.status, 0) << r.err;
  // The line end after "1 event" matters: without it the part would also match "1 events".
  for (const char* part :
       {"orders:        1 entry: 0\n", "offset    35   1 stored line      1 event\n",
        "instruments:   1 defined\n", "patterns:      1 used\n"})
    EXPECT_NE(r.out.find(part), std::string::npos) << part << "\n" << r.out;
  EXPECT_EQ(r.out.find("1 entries"), std::string::npos) << r.out;
}

TEST_F(InfoTool, InstrumentsAreShownPerOperatorWithTheirBytes) {
  KobModule m = loopingTune();
  // The carrier and modulator get different values in every field, so swapped operators would
  // show. In the expected results the first byte of each pair belongs to the carrier: 0xA5 gives
  // its attack 10 and decay 5, 0x3C the modulator's 3 and 12. 0x0B splits into feedback 5 and
  // connection 1. Some values are not the plain bits: multiple 0 reads as 0.5, 14 as 15, and the
  // waveform byte 0x06 as 2, its low two bits.
  m.instruments = {
      KobInstrument{9, {0xF0, 0x0E, 0xFF, 0x05, 0xA5, 0x3C, 0x7E, 0x12, 0x0B, 0x03, 0x06}}};
  std::string path = scratch.path("voice.kob");
  writeFile(path, kobBuild(m));
  json info = infoOf(m);
  ASSERT_EQ(info["instruments"].size(), 1u);
  const json& voice = info["instruments"][0];
  EXPECT_EQ(voice["data"], json::parse("[240,14,255,5,165,60,126,18,11,3,6]"));
  EXPECT_EQ(voice["carrier"], json::parse(R"({"multiple":0.5,"tremolo":true,"vibrato":true,
      "sustained":true,"keyScaleRate":true,"keyScaleLevel":3,"level":63,"attack":10,"decay":5,
      "sustain":7,"release":14,"waveform":3})"));
  EXPECT_EQ(voice["modulator"], json::parse(R"({"multiple":15,"tremolo":false,"vibrato":false,
      "sustained":false,"keyScaleRate":false,"keyScaleLevel":0,"level":5,"attack":3,"decay":12,
      "sustain":1,"release":2,"waveform":2})"));
  EXPECT_EQ(voice["feedback"], 5);
  EXPECT_EQ(voice["connection"], "additive");

  ToolResult r = runTool(infoTool, {path});
  ASSERT_EQ(r.status, 0) << r.err;
  // The level is shown as attenuation in steps of 0.75 dB: 5 gives -3.75 dB and 63 gives -47.25
  // dB. Flags that are off are left out, so the modulator's line ends after its waveform.
  for (const char* part :
       {"   9  F0 0E FF 05 A5 3C 7E 12 0B 03 06\n",
        "      modulator  multiple 15   level 5 (-3.75 dB)    attack  3  decay 12  sustain  1  "
        "release  2  waveform 2 (rectified sine)\n",
        "      carrier    multiple 0.5  level 63 (-47.25 dB)  attack 10  decay  5  sustain  7  "
        "release 14  waveform 3 (quarter sine), key-scale level 3, key-scale rate, sustained, "
        "tremolo, vibrato\n",
        "      feedback 5, connection additive (both operators heard)\n"})
    EXPECT_NE(r.out.find(part), std::string::npos) << part << "\n" << r.out;
}

// The length leaves out the leading tick of silence and says so; the WAV
// length beside it is exactly what korvo-render writes for one pass.
TEST_F(InfoTool, LengthGivesTheSongAndTheWavInSamplesSecondsAndTime) {
  std::string path = scratch.path("intro.kob");
  writeFile(path, kobBuild(introAndBody()));
  json length = infoOf(introAndBody())["length"];
  EXPECT_EQ(length["samples"], introAndBodyPass);
  EXPECT_DOUBLE_EQ(length["seconds"].get<double>(), introAndBodyPass / 44100.0);
  // The leading silence is one tick, 2450 samples in this module, so the sum follows the module's
  // tick rate.
  EXPECT_EQ(length["wavSamples"], 2450 + introAndBodyPass);
  EXPECT_DOUBLE_EQ(length["wavSeconds"].get<double>(), (2450 + introAndBodyPass) / 44100.0);
  // 629650 / 44100 is 14.2777..., so the milliseconds are cut off, not rounded up to 14.278.
  EXPECT_EQ(length["wavTime"], "0:14.277");
  EXPECT_DOUBLE_EQ(length["loop"]["seconds"].get<double>(), introAndBodyLoopStart / 44100.0);
  ToolResult r = runTool(infoTool, {path});
  EXPECT_NE(r.out.find("length:        627200 samples (0:14.222) without the leading tick of "
                       "silence; 629650 samples (0:14.277) as a WAV, with it\n"),
            std::string::npos)
      << r.out;

  ToolResult render = runTool(KORVO_RENDER_PATH, {path, scratch.path("once.wav")});
  ASSERT_EQ(render.status, 0) << render.err;
  EXPECT_EQ(static_cast<int64_t>(readSound(scratch.path("once.wav")).size()),
            length["wavSamples"].get<int64_t>());
}

// Names with control bytes or bytes that are not UTF-8: the text shows '?'
// for them; JSON keeps valid UTF-8 as it is (control characters escaped by
// JSON itself) and otherwise adds "fileBytes", the name in hexadecimal.
TEST_F(InfoTool, OddFileNamesAreShownSafelyAndKeptInJson) {
  // `hex` says whether "fileBytes" is expected. The bytes C2 9B are valid UTF-8 for one control
  // character, so they show as one '?' and need no hexadecimal, while E9 and FF are invalid and
  // give one '?' each. That literal is split because the '2' after \x9b would otherwise be read as
  // part of the escape.
  struct Case {
    std::string name, shown;
    bool hex;
  } cases[] = {
      {"esc\x1b[31mred.kob", "esc?[31mred.kob", false},
      {"latin\xe9\xff.kob", "latin??.kob", true},
      {"c1\xc2\x9b"
       "2J.kob",
       "c1?2J.kob", false},
      {"caf\xc3\xa9.kob", "caf\xc3\xa9.kob", false},
  };
  TestVgm log;
  log.write(0xA0, 0x44).wait(441);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    std::string path = scratch.path(c.name);
    // A log's report holds its name as a module's does.
    writeFile(path + ".vgm", log.bytes());
    // Parsing is a check in itself: the parser rejects strings that are not valid UTF-8, so raw
    // name bytes in the output would throw here.
    json logInfo = json::parse(runTool(infoTool, {"--json", path + ".vgm"}).out);
    EXPECT_EQ(logInfo.contains("fileBytes"), c.hex);
    writeFile(path, kobBuild(loopingTune()));
    ToolResult text = runTool(infoTool, {path});
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_EQ(text.out.rfind("file:          " + scratch.path(c.shown) + " (", 0), 0u) << text.out;
    ToolResult asJson = runTool(infoTool, {"--json", path});
    ASSERT_EQ(asJson.status, 0) << asJson.err;
    json info = json::parse(asJson.out);
    if (!c.hex) {
      // Parsing undoes JSON's escapes, so even the name with the escape character must compare
      // equal to the path.
      EXPECT_EQ(info["file"], path);
      EXPECT_FALSE(info.contains("fileBytes"));
      continue;
    }
    // Two hexadecimal digits stand for one byte, "e9" for 0xE9, and the result must be the whole
    // path as given on the command line, folder included.
    std::string hex = info["fileBytes"], bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
      bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    EXPECT_EQ(bytes, path);
  }
}

TEST_F(InfoTool, SeveralFilesAreReportedInTurn) {
  std::string a = scratch.path("a.kob"), b = scratch.path("b.kob"), gone = scratch.path("gone.kob");
  writeFile(a, kobBuild(loopingTune()));
  writeFile(b, kobBuild(introAndBody()));
  ToolResult one = runTool(infoTool, {a}), other = runTool(infoTool, {b});
  ToolResult both = runTool(infoTool, {a, b});
  ASSERT_EQ(both.status, 0) << both.err;
  // Text reports are joined by one extra line end between them; the run with a missing file below
  // expects the same text, so a failed file adds no second gap.
  EXPECT_EQ(both.out, one.out + "\n" + other.out);

  ToolResult asJson = runTool(infoTool, {"--json", a, b});
  ASSERT_EQ(asJson.status, 0) << asJson.err;
  json list = json::parse(asJson.out);
  // Several files give an array, while one file gives a bare object; each element has the form of
  // the single report.
  ASSERT_TRUE(list.is_array());
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0], json::parse(runTool(infoTool, {"--json", a}).out));
  EXPECT_EQ(list[1]["file"], b);

  // A file that cannot be read is named on standard error and sets the
  // status; the others are still reported.
  ToolResult partly = runTool(infoTool, {a, gone, b});
  EXPECT_EQ(partly.status, 1);
  EXPECT_EQ(partly.out, one.out + "\n" + other.out);
  EXPECT_EQ(std::count(partly.err.begin(), partly.err.end(), '\n'), 1) << partly.err;
  EXPECT_NE(partly.err.find("gone.kob"), std::string::npos) << partly.err;
  ToolResult partlyJson = runTool(infoTool, {"--json", gone, a});
  EXPECT_EQ(partlyJson.status, 1);
  json mixed = json::parse(partlyJson.out);
  ASSERT_EQ(mixed.size(), 2u);
  // A file that failed keeps its place in the array, so entries still match the arguments by
  // position.
  EXPECT_EQ(mixed[0]["file"], gone);
  EXPECT_NE(mixed[0]["error"].get<std::string>().find("No such file"), std::string::npos);
  EXPECT_EQ(mixed[1]["file"], a);
}

TEST_F(InfoTool, ErrorsAreOneLineWithTheRightStatus) {
  writeFile(scratch.path("bad.kob"), {'k', 'o', 'b', ' '});
  KobModule jumpFirst = loopingTune();
  // The high bit marks an order entry as a jump, so 0x80 is a jump to entry 0 with no pattern
  // before it.
  jumpFirst.orders = {0x80};
  writeFile(scratch.path("jump.kob"), kobBuild(jumpFirst));
  // Status 2 is for a wrong command line and 1 for a file that failed. The cases with "--yaml"
  // also name a bad file, which shows that the option error is the one reported.
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* says;
  } cases[] = {
      {{}, 2, "INPUT"},
      {{scratch.path("bad.kob"), "--yaml"}, 2, "unknown option \"--yaml\""},
      {{"--json", scratch.path("bad.kob"), "--yaml"}, 2, "unknown option \"--yaml\""},
      {{scratch.path("missing.kob")}, 1, "No such file"},
      {{scratch.path("bad.kob"), "--json"}, 1, "KOB"},
      {{"--json", scratch.path("missing.kob")}, 1, "No such file"},
      {{scratch.path("jump.kob")}, 1, "first order entry is a jump"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.says);
    ToolResult r = runTool(infoTool, c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.err.rfind("korvo-info: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    bool asJson = std::find(c.args.begin(), c.args.end(), "--json") != c.args.end();
    // A wrong command line leaves standard output empty even with --json; a failed file does so in
    // the text form.
    if (!asJson || c.status == 2) {
      EXPECT_TRUE(r.out.empty()) << r.out;
      continue;
    }
    // A file that cannot be read is still one JSON object: its name and
    // the line standard error shows.
    json failed = json::parse(r.out);
    EXPECT_EQ(failed.size(), 2u) << failed;
    EXPECT_NE(failed["file"].get<std::string>().find(".kob"), std::string::npos);
    // "error" holds the message without the program's name and the line end, which are put back
    // here for the comparison.
    EXPECT_EQ("korvo-info: " + failed["error"].get<std::string>() + "\n", r.err);
  }
}

}  // namespace
