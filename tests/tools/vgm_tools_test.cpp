// korvo-render and korvo-info with VGM logs as input: register programs
// built in code rendered by the tool and compared with the same program
// through the chip's ports, the round trip module -> VGM -> samples for
// every example, the report, and malformed logs refused in one line.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tool_run.h"
#include "vgm_programs.h"
#include "vgm_writer.h"

namespace {

const std::string renderTool = KORVO_RENDER_PATH;
const std::string infoTool = KORVO_INFO_PATH;
const std::string sourceDir = KORVO_SOURCE_DIR;

// GoogleTest builds a new fixture object for each test, so each has its own scratch folder and
// file names may repeat between tests.
class VgmTools : public ::testing::Test {
 protected:
  std::string save(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::string path = scratch.path(name);
    writeFile(path, bytes);
    return path;
  }
  // Takes the arguments by value so that the output path can be appended as the last one. A failed
  // run is recorded without stopping the test and gives an empty vector, which the caller's size
  // check then catches.
  std::vector<int16_t> render(std::vector<std::string> args) {
    std::string output = scratch.path("out.wav");
    args.push_back(output);
    ToolResult r = runTool(renderTool, args);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.status == 0 ? readSound(output) : std::vector<int16_t>{};
  }
  TempFolder scratch;
};

// A linear fade over the last `fadeSamples` samples that ends on exactly zero. With 10 samples and
// a fade of 4, samples 6 to 9 are scaled by 3/4, 2/4, 1/4 and 0. A fade of 0 changes nothing and
// never divides, since `remaining` is not below 0. The product is 64-bit, and the division drops
// the fraction toward zero; the tool's samples must agree with this rounding exactly.
std::vector<int16_t> faded(std::vector<int16_t> samples, int64_t fadeSamples) {
  int64_t total = static_cast<int64_t>(samples.size());
  for (int64_t i = 0; i < total; ++i) {
    int64_t remaining = total - 1 - i;
    if (remaining < fadeSamples)
      samples[i] = static_cast<int16_t>(samples[i] * remaining / fadeSamples);
  }
  return samples;
}

TEST_F(VgmTools, RenderMatchesTheProgramThroughThePorts) {
  TestVgm loop = loopProgram();
  TestVgm rhythm = rhythmProgram();
  TestVgm waves = waveformProgram();
  // `loopTotal` is one pass through the whole log, `loopPart` only the waits from the loop point
  // to the end, which is what each further pass adds.
  int64_t loopTotal = loop.waitSum(), loopPart = loop.waitSum(loop.loopStep);
  std::string loopFile = save("loop.vgm", loop.bytes());
  std::string zipped = save("rhythm.vgz", gzipBytes(rhythm.bytes()));
  // The extension does not decide: a compressed log named .kob is a log.
  std::string misnamed = save("waves.kob", gzipBytes(waves.bytes()));
  // `args` goes to the tool; the other fields describe the same render for playDirect. The option
  // --loops counts passes while `repeats` counts the extra ones, so "--loops 3" pairs with 2.
  // Times become samples at 44100 Hz: 1 second is 44100, a fade of 0.1 seconds is 4410.
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const TestVgm* program;
    int repeats;
    int64_t samples;
    int64_t fade;
  } cases[] = {
      {"once through", {loopFile}, &loop, 0, loopTotal, 0},
      {"three loops", {"--loops", "3", loopFile}, &loop, 2, loopTotal + 2 * loopPart, 0},
      {"compressed", {zipped}, &rhythm, 0, rhythm.waitSum(), 0},
      {"past the end", {"--seconds", "1", misnamed}, &waves, 0, 44100, 0},
      {"cut short", {"--samples", "5000", loopFile}, &loop, 0, 5000, 0},
      {"faded", {"--loops", "2", "--fade", "0.1", loopFile}, &loop, 1, loopTotal + loopPart, 4410},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int16_t> fromTool = render(c.args);
    // playDirect cuts its output to `samples`, or lets the chip sound on until it gets there, so
    // one call covers both the shortened case and the one past the end. The fade comes last
    // because it counts back from the final length.
    std::vector<int16_t> direct =
        faded(playDirect(*c.program, 3600000, c.repeats, c.samples), c.fade);
    ASSERT_EQ(fromTool.size(), direct.size());
    EXPECT_TRUE(fromTool == direct);
  }
}

TEST_F(VgmTools, ModuleToLogToSamplesIsTheModulesOwnRender) {
  // Each example is rendered twice, straight to sound and by way of a log, and the two must agree
  // sample for sample. The name of the output file alone differs between writing a log and writing
  // sound.
  for (const char* example : {"canon", "greensleeves", "mountain_king"}) {
    SCOPED_TRACE(example);
    std::string module = sourceDir + "/examples/" + example + ".kob";
    std::string log = scratch.path(std::string(example) + ".vgm");
    ToolResult written = runTool(renderTool, {module, log});
    ASSERT_EQ(written.status, 0) << written.err;
    std::string own = scratch.path("own.wav"), back = scratch.path("back.wav");
    ASSERT_EQ(runTool(renderTool, {module, own}).status, 0);
    ToolResult replayed = runTool(renderTool, {log, back});
    ASSERT_EQ(replayed.status, 0) << replayed.err;
    EXPECT_EQ(replayed.err, "");  // korvo-render's own logs raise no warning
    std::vector<int16_t> a = readSound(own), b = readSound(back);
    ASSERT_EQ(a.size(), b.size());
    EXPECT_TRUE(a == b);
  }
}

TEST_F(VgmTools, InfoReportsTheLog) {
  TestVgm v = rhythmProgram();
  // Two 0x50 commands of two bytes each and one 0xAA command of three, put in as raw bytes.
  // `steps` does not change, so the wait sum and the write count taken from it below still
  // describe the first chip alone.
  v.commands.insert(v.commands.begin(), {0x50, 0x9F, 0x50, 0x80, 0xAA, 0x20, 0x01});
  v.withTags = true;
  // Four pairs of a text and its original-language form (title, game, system, author), then the
  // date, the ripper and the notes. The notes carry an escape character to see how each report
  // handles it.
  v.tags = {u"Drums", u"\u592A\u9F13", u"Game",         u"", u"System", u"", u"Someone", u"",
            u"2001",  u"ripper",       u"a note\x1b[2J"};
  std::string path = save("drums.vgz", gzipBytes(v.bytes()));
  ToolResult text = runTool(infoTool, {path});
  ASSERT_EQ(text.status, 0) << text.err;
  // The title's original form is expected as UTF-8, and the escape character in the notes as a
  // question mark, so that a log cannot send control sequences to the terminal.
  for (const char* expected :
       {"VGM 1.51 register log", "3600000 Hz", "gzip-compressed",
        "title:         Drums / \xE5\xA4\xAA\xE9\xBC\x93", "author:        Someone",
        "rhythm:        used", "waveform select not used", "second YM3812 x1, 0x50 x2",
        "a note?[2J", "key/block", "rhythm/depth"})
    EXPECT_NE(text.out.find(expected), std::string::npos) << expected << "\n" << text.out;

  ToolResult json = runTool(infoTool, {path, "--json"});
  ASSERT_EQ(json.status, 0) << json.err;
  nlohmann::json j = nlohmann::json::parse(json.out);
  EXPECT_EQ(j["format"], "vgm");
  EXPECT_EQ(j["version"], "1.51");
  EXPECT_EQ(j["chipClock"], 3600000);
  EXPECT_EQ(j["length"]["samples"], v.waitSum());
  EXPECT_DOUBLE_EQ(j["length"]["seconds"].get<double>(), v.waitSum() / 44100.0);
  EXPECT_TRUE(j["loop"].is_null());
  EXPECT_EQ(j["tags"]["title"]["original"], "\xE5\xA4\xAA\xE9\xBC\x93");
  EXPECT_EQ(j["tags"]["notes"], "a note\x1b[2J");  // JSON escapes it itself
  // Steps that are not waits are register writes. The 0xAA write is left out of this number and
  // counted under secondChipWrites.
  EXPECT_EQ(j["writes"], std::count_if(v.steps.begin(), v.steps.end(),
                                       [](const VgmStep& s) { return !s.isWait; }));
  EXPECT_EQ(j["rhythmUsed"], true);
  EXPECT_EQ(j["secondChipWrites"], 1);
  EXPECT_EQ(j["otherChipCommands"][0]["command"], "0x50");
  EXPECT_EQ(j["otherChipCommands"][0]["count"], 2);
  EXPECT_EQ(j["warnings"].size(), 1u);

  TestVgm loop = loopProgram();
  ToolResult looped = runTool(infoTool, {save("loop.vgm", loop.bytes()), "--json"});
  nlohmann::json l = nlohmann::json::parse(looped.out);
  // The loop runs to the end of the log, so its start is the total less the looped part.
  int64_t loopPart = loop.waitSum(loop.loopStep), loopStart = loop.waitSum() - loopPart;
  EXPECT_EQ(l["loop"]["samples"], loopPart);
  EXPECT_DOUBLE_EQ(l["loop"]["seconds"].get<double>(), loopPart / 44100.0);
  EXPECT_EQ(l["loop"]["startSamples"], loopStart);
  EXPECT_DOUBLE_EQ(l["loop"]["startSeconds"].get<double>(), loopStart / 44100.0);
  EXPECT_EQ(l["waveformSelectUsed"], false);
}

// Each broken file comes from a valid log with one thing wrong, or is simply too large, so that
// the message can be tied to that one fault.
TEST_F(VgmTools, MalformedLogsAreOneLineAndExitOne) {
  std::vector<uint8_t> good = loopProgram().bytes();
  std::vector<uint8_t> cut(good.begin(), good.begin() + 0x30);
  std::vector<uint8_t> zipped = gzipBytes(good);
  zipped.resize(zipped.size() / 2);
  std::vector<uint8_t> badLoop = good;
  TestVgm::put(badLoop, 0x1C, 0x7FFFFFF0);
  std::vector<uint8_t> dataInHeader = good;
  // The data offset counts from its own field, so 0x04 points to 0x34 + 0x04 = 0x38, still inside
  // the header.
  TestVgm::put(dataInHeader, 0x34, 0x04);
  std::vector<uint8_t> cutWait = waitFormsProgram().bytes();
  cutWait.resize(cutWait.size() - 2);  // the 0x66 and the last wait's high byte
  // The end-of-file offset counts from its own position at 0x04, hence the size less 4: a file of
  // 1000 bytes stores 996. Bringing it up to date leaves the cut wait as the fault to be found.
  TestVgm::put(cutWait, 0x04, static_cast<uint32_t>(cutWait.size() - 4));
  // 17 MiB, just over the limit of 16. Being nearly all zeros it compresses to a small file, so
  // huge.vgz reaches the check on the decompressed size, not the one on the file size.
  std::vector<uint8_t> huge(size_t{17} << 20, 0);
  std::memcpy(huge.data(), "Vgm ", 4);
  const std::pair<std::string, std::string> files[] = {
      {save("cut.vgm", cut), "the header is cut short"},
      {save("cut.vgz", zipped), "the gzip stream is cut short"},
      {save("loop.vgm", badLoop), "the loop offset (at 0x1C)"},
      {save("data.vgm", dataInHeader), "the data offset (at 0x34)"},
      {save("wait.vgm", cutWait), "runs past the end of the data"},
      {save("huge.vgm", huge), "larger than 16 MiB"},
      {save("huge.vgz", gzipBytes(huge)), "decompresses to more than 16 MiB"},
  };
  for (const auto& [path, message] : files) {
    SCOPED_TRACE(path);
    for (const std::string& tool : {renderTool, infoTool}) {
      std::vector<std::string> args = {path};
      // Only the renderer takes an output path. The file must not exist after a refusal, which the
      // check below the inner loop confirms.
      if (tool == renderTool) args.push_back(scratch.path("never.wav"));
      ToolResult r = runTool(tool, args);
      EXPECT_EQ(r.status, 1);
      EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
    EXPECT_FALSE(std::filesystem::exists(scratch.path("never.wav")));
  }
  // The log itself is valid here; asking for a log as output is what gets refused, with status 2
  // where malformed input gives 1.
  ToolResult toLog = runTool(renderTool, {save("good.vgm", good), scratch.path("again.vgm")});
  EXPECT_EQ(toLog.status, 2);
  EXPECT_NE(toLog.err.find("is a VGM log already"), std::string::npos) << toLog.err;
}

}  // namespace
