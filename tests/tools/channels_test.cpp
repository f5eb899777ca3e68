// The channels in korvo-render and korvo-info: every channel heard is the
// plain render, --mute and --solo hear the channels they name, the stems
// of one pass are the channels apart and add up to the mix, stereo is the
// library's stereo in every format, the new options' usage errors, and the
// channels korvo-info finds sounding.
#include <gtest/gtest.h>

#include <korvo.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fixture_modules.h"
#include "tool_run.h"
#include "vgm_programs.h"
#include "vgm_writer.h"

namespace {

const std::string renderTool = KORVO_RENDER_PATH;
const std::string infoTool = KORVO_INFO_PATH;
using nlohmann::json;

int16_t clip(int64_t sum) { return static_cast<int16_t>(std::clamp<int64_t>(sum, -32768, 32767)); }

std::vector<int16_t> samplesOf(const std::string& raw) {
  std::vector<int16_t> samples(raw.size() / 2);
  for (size_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<int16_t>(static_cast<uint8_t>(raw[2 * i]) |
                                      (static_cast<uint8_t>(raw[2 * i + 1]) << 8));
  return samples;
}

// A module with events on the channels named (0..8) alone (a stored line
// holds at least one event).
KobModule onlyChannels(std::initializer_list<int> channels) {
  KobModule m = nineChannelTune();
  std::vector<KobLine>& lines = m.patterns[0].lines;
  for (KobLine& line : lines)
    std::erase_if(line.events, [&](const KobEvent& e) {
      return std::find(channels.begin(), channels.end(), e.channel) == channels.end();
    });
  std::erase_if(lines, [](const KobLine& line) { return line.events.empty(); });
  return m;
}

class RenderChannels : public ::testing::Test {
 protected:
  std::string save(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::string path = scratch.path(name);
    writeFile(path, bytes);
    return path;
  }
  // Raw samples (or frames) on standard output.
  std::vector<int16_t> raw(std::vector<std::string> args) {
    args.push_back("-");
    ToolResult r = runTool(renderTool, args);
    EXPECT_EQ(r.status, 0) << r.err;
    return samplesOf(r.out);
  }
  std::vector<int16_t> sound(std::vector<std::string> args, const std::string& name, int channels) {
    args.push_back(scratch.path(name));
    ToolResult r = runTool(renderTool, args);
    EXPECT_EQ(r.status, 0) << r.err;
    int got = 0;
    std::vector<int16_t> samples = readSound(scratch.path(name), nullptr, &got);
    EXPECT_EQ(got, channels) << name;
    return samples;
  }
  TempFolder scratch;
};

/*
** The nine channels apart, from one pass: the stem files of a busy module
** are the library's stems and add up to its mix (clipped where the mix
** passes 16 bits), each is exactly what
** --solo gives for its channel, a mute leaves out what the stems say, and
** hearing every channel (a solo of all nine, stereo at width 0) is the
** plain render, for the module and for a log with the rhythm section.
*/
TEST_F(RenderChannels, StemsSolosAndMutesAreTheChannelsOfTheMix) {
  const std::vector<uint8_t> bytes = kobBuild(nineChannelTune());
  const std::string busy = save("busy.kob", bytes);
  const std::vector<int16_t> mix = raw({busy});
  ToolResult r = runTool(renderTool, {"--stems", scratch.path("busy-%d.wav"), busy});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "") << "every channel sounds: no note";
  std::vector<std::vector<int16_t>> stems;
  for (int c = 1; c <= 9; ++c) {
    int channels = 0;
    stems.push_back(
        readSound(scratch.path("busy-" + std::to_string(c) + ".wav"), nullptr, &channels));
    EXPECT_EQ(channels, 1);
    ASSERT_EQ(stems.back().size(), mix.size()) << "channel " << c;
  }
  // Each file holds the library's stem of its channel, value for value.
  korvo_song* song = nullptr;
  ASSERT_EQ(korvo_open_memory(bytes.data(), bytes.size(), &song, nullptr, 0), KORVO_OK);
  std::vector<int32_t> parts(KORVO_CHANNELS * mix.size());
  EXPECT_EQ(korvo_render_stems(song, parts.data(), mix.size()), mix.size());
  korvo_close(song);
  size_t unlike = 0;
  for (size_t n = 0; n < mix.size(); ++n)
    for (int c = 0; c < KORVO_CHANNELS; ++c) unlike += parts[KORVO_CHANNELS * n + c] != stems[c][n];
  EXPECT_EQ(unlike, 0u);
  size_t wrong = 0, clipped = 0;
  for (size_t n = 0; n < mix.size(); ++n) {
    int64_t sum = 0;
    for (const auto& stem : stems) sum += stem[n];
    wrong += clip(sum) != mix[n];
    clipped += sum != mix[n];
  }
  EXPECT_EQ(wrong, 0u);
  EXPECT_GT(clipped, 0u) << "the fixture never passes the 16-bit range";

  for (int c : {1, 5, 9}) EXPECT_TRUE(raw({"--solo", std::to_string(c), busy}) == stems[c - 1]);
  const std::vector<int16_t> muted = raw({"--mute", "2,7,2", busy});
  size_t off = 0;
  for (size_t n = 0; n < mix.size(); ++n) {
    int64_t sum = 0;
    for (int c = 0; c < 9; ++c)
      if (c != 1 && c != 6) sum += stems[c][n];
    off += muted[n] != clip(sum);
  }
  EXPECT_EQ(off, 0u);

  TestVgm drums = rhythmProgram();
  const std::string log = save("drums.vgm", drums.bytes());
  for (const std::string& input : {busy, log}) {
    SCOPED_TRACE(input);
    const std::vector<int16_t> plain = input == busy ? mix : raw({input});
    EXPECT_TRUE(raw({"--solo", "1,2,3,4,5,6,7,8,9", input}) == plain);
    const std::vector<int16_t> narrow = raw({"--stereo", "0", input});
    ASSERT_EQ(narrow.size(), 2 * plain.size());
    size_t sides = 0;
    for (size_t n = 0; n < plain.size(); ++n)
      sides += (narrow[2 * n] != plain[n]) + (narrow[2 * n + 1] != plain[n]);
    EXPECT_EQ(sides, 0u);
  }
}

/*
** Stems with the length options and the fade: each file is its channel cut
** to the span and faded as the mix is; a channel that never sounds gets no
** file and is named in one note; a muted channel gets none and is not
** named; .raw stems are the same samples.
*/
TEST_F(RenderChannels, StemsFollowTheSpanAndSkipSilentChannels) {
  const std::string two = save("two.kob", kobBuild(onlyChannels({0, 2, 5})));
  const std::vector<std::string> span = {"--seconds", "2", "--fade", "0.5"};
  std::vector<std::string> args = span;
  args.insert(args.end(), {"--mute", "6", "--stems", scratch.path("two-%d.flac"), two});
  const std::vector<std::string> before = scratch.entries();
  ToolResult r = runTool(renderTool, args);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "korvo-render: note: channels 2, 4, 5, 7, 8, 9 are silent: no file for them\n");
  std::vector<std::string> added;
  for (const std::string& name : scratch.entries())
    if (std::find(before.begin(), before.end(), name) == before.end()) added.push_back(name);
  EXPECT_EQ(added, (std::vector<std::string>{"two-1.flac", "two-3.flac"}));
  for (int c : {1, 3}) {
    SCOPED_TRACE("channel " + std::to_string(c));
    std::vector<std::string> solo = span;
    solo.insert(solo.end(), {"--solo", std::to_string(c), two});
    const std::vector<int16_t> expected = raw(solo);
    ASSERT_EQ(expected.size(), 88200u);
    EXPECT_TRUE(readSound(scratch.path("two-" + std::to_string(c) + ".flac")) == expected);
  }
  ToolResult rawStems =
      runTool(renderTool, {"--seconds", "1", "--stems", scratch.path("r%%-%d.raw"), two});
  ASSERT_EQ(rawStems.status, 0) << rawStems.err;
  const std::vector<uint8_t> third = readFile(scratch.path("r%-3.raw"));
  EXPECT_TRUE(samplesOf(std::string(third.begin(), third.end())) ==
              raw({"--seconds", "1", "--solo", "3", two}));
}

// Stereo is the library's stereo at the width asked for, the same frames
// in WAV, FLAC and raw; "--stereo" alone is the full width.
TEST_F(RenderChannels, StereoIsTheLibrarysInEveryFormat) {
  const std::vector<uint8_t> bytes = kobBuild(nineChannelTune());
  const std::string busy = save("busy.kob", bytes);
  for (int width : {100, 37}) {
    SCOPED_TRACE("width " + std::to_string(width));
    korvo_song* song = nullptr;
    ASSERT_EQ(korvo_open_memory(bytes.data(), bytes.size(), &song, nullptr, 0), KORVO_OK);
    ASSERT_EQ(korvo_set_stereo_width(song, width), KORVO_OK);
    std::vector<int16_t> expected(2 * static_cast<size_t>(korvo_duration(song)));
    korvo_render_stereo(song, expected.data(), expected.size() / 2);
    korvo_close(song);
    const std::string w = std::to_string(width);
    EXPECT_TRUE(raw({"--stereo", w, busy}) == expected);
    EXPECT_TRUE(sound({"--stereo=" + w, busy}, "s.wav", 2) == expected);
    EXPECT_TRUE(sound({"--stereo", w, busy}, "s.flac", 2) == expected);
    if (width == 100) {
      EXPECT_TRUE(sound({"--stereo", busy}, "full.wav", 2) == expected);
      size_t differ = 0;
      for (size_t n = 0; n < expected.size(); n += 2) differ += expected[n] != expected[n + 1];
      EXPECT_GT(differ, expected.size() / 4) << "the default spread is heard";
    }
  }
}

TEST_F(RenderChannels, NewOptionsRefuseInOneLineAndWriteNothing) {
  const std::string tune = save("tune.kob", kobBuild(loopingTune()));
  const std::string out = scratch.path("a.wav");
  const std::vector<std::string> before = scratch.entries();
  const struct {
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {{"--mute", "", tune, out}, "the list is empty"},
      {{"--mute", "0", tune, out}, "\"0\" is not one"},
      {{"--mute", "10", tune, out}, "\"10\" is not one"},
      {{"--solo", "1,,2", tune, out}, "has an empty entry"},
      {{"--solo", "3,", tune, out}, "has an empty entry"},
      {{"--solo", "1-3", tune, out}, "\"1-3\" is not one"},
      {{"--mute", "a\x1b[2J", tune, out}, "\"a?[2J\" is not one"},
      {{"--stereo", "101", tune, out}, "width from 0"},
      {{"--stereo=wide", tune, out}, "not \"wide\""},
      {{"--stems", scratch.path("x.wav"), tune}, "must hold \"%d\" once"},
      {{"--stems", scratch.path("x-%d-%d.wav"), tune}, "must hold \"%d\" once"},
      {{"--stems", scratch.path("x-%s-%d.wav"), tune}, "a '%' must be"},
      {{"--stems", scratch.path("x-%n%d.wav"), tune}, "a '%' must be"},
      {{"--stems", scratch.path("x-%d%"), tune}, "a '%' must be"},
      {{"--stems", scratch.path("x-%d.mp3"), tune}, "must end in .wav, .flac or .raw"},
      {{"--stems", scratch.path("x-%d.wav"), tune, out}, "give INPUT alone"},
      {{"--stems", scratch.path("x-%d.wav"), "--stereo", tune}, "leave out --stereo"},
      {{"--stems", scratch.path("x-%d.vgm"), tune}, "no channels of its own"},
      {{"--stereo", tune, scratch.path("a.vgm")}, "no channels of its own"},
      {{"--mute", "3", tune, scratch.path("a.vgm")}, "--mute and --solo write"},
      {{"--stems", scratch.path("x-%d.wav")}, "INPUT is required"},
      {{"--solo", "2", "--mute", "2", "--stems", scratch.path("x-%d.wav"), tune},
       "every channel is left out"},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const std::string& arg : c.args) shown += arg + " ";
    SCOPED_TRACE(shown);
    expectRefusal(runTool(renderTool, c.args), 2, "korvo-render", c.says);
    EXPECT_EQ(scratch.entries(), before);
  }
}

// Ended by a signal while it writes nine stems, korvo-render removes all
// nine temporary files.
TEST_F(RenderChannels, InterruptedStemsLeaveNoFile) {
  const std::string busy = save("busy.kob", kobBuild(nineChannelTune()));
  const std::vector<std::string> before = scratch.entries();
  int pid =
      startTool(renderTool, {"--seconds", "36000", "--stems", scratch.path("long-%d.wav"), busy});
  for (int wait = 0; wait < 6000 && scratch.entries().size() < before.size() + 9; ++wait)
    usleep(10000);
  ASSERT_EQ(scratch.entries().size(), before.size() + 9);
  kill(pid, SIGINT);
  EXPECT_EQ(waitTool(pid), 128 + SIGINT);
  EXPECT_EQ(scratch.entries(), before);
}

// korvo-info names the channels that sound, in text and JSON, for modules
// and for a log with the rhythm section (whose rhythm it reports too).
TEST_F(RenderChannels, InfoNamesTheChannelsThatSound) {
  const struct {
    std::string file;
    const char* text;
    std::vector<int> sounding;
  } cases[] = {
      {save("busy.kob", kobBuild(nineChannelTune())),
       "channels:      all nine sound\n",
       {1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {save("two.kob", kobBuild(onlyChannels({0, 2}))),
       "channels:      1 3 sound, 2 4 5 6 7 8 9 are silent\n",
       {1, 3}},
      {save("drums.vgm", rhythmProgram().bytes()),
       "channels:      7 8 9 sound, 1 2 3 4 5 6 are "
       "silent\n",
       {7, 8, 9}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    ToolResult text = runTool(infoTool, {c.file});
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_NE(text.out.find(c.text), std::string::npos) << text.out;
    ToolResult j = runTool(infoTool, {"--json", c.file});
    ASSERT_EQ(j.status, 0) << j.err;
    json report = json::parse(j.out);
    EXPECT_EQ(report["channelsSounding"].get<std::vector<int>>(), c.sounding);
    if (c.file.ends_with(".vgm")) {
      EXPECT_EQ(report["rhythmUsed"], true);
      EXPECT_NE(text.out.find("rhythm:        used"), std::string::npos) << text.out;
    }
  }
}

}  // namespace
