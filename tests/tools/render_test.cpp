// korvo-render as a program: the length options, the fade, raw output, the
// stream compared with the render clock's own blocks, the VGM register log
// replayed into a fresh chip, and every error path.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "driver.h"
#include "fixture_modules.h"
#include "fmchip.h"
#include "player.h"
#include "program_blocks.h"
#include "tool_run.h"

#include <sys/stat.h>
#include <unistd.h>

namespace {

const std::string renderTool = KORVO_RENDER_PATH;
const std::string sourceDir = KORVO_SOURCE_DIR;

class RenderTool : public ::testing::Test {
 protected:
  std::string module(const std::string& name, const KobModule& m) {
    std::string path = scratch.path(name);
    writeFile(path, kobBuild(m));
    return path;
  }
  std::vector<int16_t> renderWav(const std::string& input, std::vector<std::string> options) {
    std::string output = scratch.path("out.wav");
    options.push_back(input);
    options.push_back(output);
    ToolResult r = runTool(renderTool, options);
    EXPECT_EQ(r.status, 0) << r.err;
    int rate = 0, channels = 0;
    std::vector<int16_t> samples = readSound(output, &rate, &channels);
    EXPECT_EQ(rate, 44100);
    EXPECT_EQ(channels, 1);
    return samples;
  }
  TempFolder scratch;
};

TEST_F(RenderTool, LengthOptionsGiveExactSampleCounts) {
  std::string tune = module("tune.kob", loopingTune());
  std::string intro = module("intro.kob", introAndBody());
  struct Case {
    const std::string* input;
    std::vector<std::string> options;
    int64_t samples;
  } cases[] = {
      {&tune, {"--samples", "1000"}, 1000},
      {&tune, {"--samples", "0"}, 0},
      {&tune, {"--seconds", "1.5"}, 66150},
      {&tune, {"--seconds", "0.00001"}, 0},  // 0.441 samples round to none
      {&tune, {"--seconds", "0.0000114"}, 1},
      {&tune, {}, 882 + loopingTunePass},
      {&tune, {"--loops", "3"}, 882 + 3 * loopingTunePass},
      // With an intro, each further pass replays only what follows the
      // loop point.
      {&intro, {"--loops", "1"}, 2450 + introAndBodyPass},
      {&intro, {"--loops", "2"}, 2450 + 2 * introAndBodyPass - introAndBodyLoopStart},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(*c.input + " " + (c.options.empty() ? "" : c.options[0] + " " + c.options[1]));
    EXPECT_EQ(static_cast<int64_t>(renderWav(*c.input, c.options).size()), c.samples);
  }
}

TEST_F(RenderTool, MoreLoopsExtendTheSameStream) {
  std::string tune = module("tune.kob", loopingTune());
  std::vector<int16_t> once = renderWav(tune, {"--loops", "1"});
  std::vector<int16_t> twice = renderWav(tune, {"--loops", "2"});
  ASSERT_EQ(twice.size(), once.size() + loopingTunePass);
  EXPECT_TRUE(std::equal(once.begin(), once.end(), twice.begin()));
  // The tune is not silent, and the second pass plays the song again.
  EXPECT_NE(std::count(once.begin(), once.end(), 0), static_cast<long>(once.size()));
}

TEST_F(RenderTool, FadeScalesTheLastSecondsLinearlyToSilence) {
  std::string tune = module("tune.kob", loopingTune());
  const int64_t total = 22050;
  std::vector<int16_t> plain = renderWav(tune, {"--samples", "22050"});
  struct Case {
    const char* seconds;
    int64_t fadeSamples;
  } cases[] = {{"0.1", 4410}, {"0.5", 22050}};  // the second fades the whole render
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds);
    std::vector<int16_t> faded = renderWav(tune, {"--samples", "22050", "--fade", c.seconds});
    ASSERT_EQ(faded.size(), plain.size());
    for (int64_t i = 0; i < total; ++i) {
      int64_t remaining = total - 1 - i;
      int expected = remaining >= c.fadeSamples
                         ? plain[size_t(i)]
                         : static_cast<int>(plain[size_t(i)] * remaining / c.fadeSamples);
      ASSERT_EQ(faded[size_t(i)], expected) << "sample " << i;
    }
    EXPECT_EQ(faded.back(), 0);
  }
}

TEST_F(RenderTool, RawOutputHoldsTheWavSamplesAndNothingElse) {
  std::string tune = module("tune.kob", loopingTune());
  std::vector<int16_t> wav = renderWav(tune, {"--samples", "5000"});
  ToolResult raw = runTool(renderTool, {"--samples", "5000", tune, "-"});
  ASSERT_EQ(raw.status, 0) << raw.err;
  ASSERT_EQ(raw.out.size(), wav.size() * 2);
  for (size_t i = 0; i < wav.size(); ++i) {
    auto lo = static_cast<uint8_t>(raw.out[2 * i]), hi = static_cast<uint8_t>(raw.out[2 * i + 1]);
    ASSERT_EQ(static_cast<int16_t>(lo | (hi << 8)), wav[i]) << "sample " << i;
  }
  // The description line the player prints as it starts is not among them.
  EXPECT_TRUE(raw.err.empty()) << raw.err;
}

// The same samples as the korvo program's render clock gives, block by block
// from the first one on.
TEST_F(RenderTool, ExampleMatchesTheRenderClocksBlocks) {
  const std::string example = sourceDir + "/examples/greensleeves.kob";
  const size_t count = 3 * 44100 + 17;
  std::vector<int16_t> rendered = renderWav(example, {"--samples", std::to_string(count)});

  std::vector<int16_t> direct = programBlocks(readFile(example), count);
  EXPECT_EQ(rendered, direct);
  // The first tick comes after one tick interval of silence (2450 samples).
  EXPECT_TRUE(std::all_of(direct.begin(), direct.begin() + 2450, [](int16_t s) { return s == 0; }));
}

// An independent reader of the VGM files korvo-render writes.
struct VgmFile {
  uint32_t version = 0, totalSamples = 0, loopSamples = 0, clock = 0;
  int64_t loopTime = -1;  // sample time at the loop offset
  struct Write {
    int64_t time;
    uint8_t reg, value;
  };
  std::vector<Write> writes;
  int64_t endTime = 0;
  std::u16string title, creator;
};

uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
  return b.at(at) | b.at(at + 1) << 8 | b.at(at + 2) << 16 | uint32_t(b.at(at + 3)) << 24;
}

std::u16string gd3String(const std::vector<uint8_t>& b, size_t* at) {
  std::u16string text;
  for (;; *at += 2) {
    char16_t unit = static_cast<char16_t>(b.at(*at) | b.at(*at + 1) << 8);
    if (unit == 0) break;
    text += unit;
  }
  *at += 2;
  return text;
}

VgmFile readVgm(const std::vector<uint8_t>& b) {
  VgmFile v;
  EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "Vgm ");
  EXPECT_EQ(le32(b, 0x04) + 4, b.size());
  v.version = le32(b, 0x08);
  v.totalSamples = le32(b, 0x18);
  size_t loopAt = le32(b, 0x1C) ? 0x1C + le32(b, 0x1C) : 0;
  v.loopSamples = le32(b, 0x20);
  v.clock = le32(b, 0x50);
  size_t at = 0x34 + le32(b, 0x34);
  int64_t time = 0;
  for (bool end = false; !end;) {
    if (at == loopAt) v.loopTime = time;
    uint8_t command = b.at(at++);
    if (command == 0x5A) {
      v.writes.push_back({time, b.at(at), b.at(at + 1)});
      at += 2;
    } else if (command == 0x61) {
      time += b.at(at) | b.at(at + 1) << 8;
      at += 2;
    } else if (command == 0x62) {
      time += 735;
    } else if (command == 0x63) {
      time += 882;
    } else if (command >= 0x70 && command <= 0x7F) {
      time += command - 0x6F;
    } else if (command == 0x66) {
      end = true;
    } else {
      ADD_FAILURE() << "unexpected VGM command " << int(command);
      end = true;
    }
  }
  v.endTime = time;
  size_t gd3 = 0x14 + le32(b, 0x14);
  EXPECT_EQ(std::string(b.begin() + long(gd3), b.begin() + long(gd3) + 4), "Gd3 ");
  size_t text = gd3 + 12;
  v.title = gd3String(b, &text);
  for (int field = 1; field < 11; ++field) {
    std::u16string value = gd3String(b, &text);
    if (field == 9) v.creator = value;
  }
  EXPECT_EQ(text, b.size());
  return v;
}

// Plays the log into a freshly created and reset chip, one sample at a time.
std::vector<int16_t> replay(const VgmFile& v) {
  EXPECT_EQ(fmCreateChips(1, static_cast<int>(v.clock), 44100), 0);
  fmResetChip(0);
  std::vector<int16_t> samples;
  size_t next = 0;
  for (int64_t t = 0; t < v.endTime; ++t) {
    for (; next < v.writes.size() && v.writes[next].time == t; ++next) {
      fmWritePort(0, 0, v.writes[next].reg);
      fmWritePort(0, 1, v.writes[next].value);
    }
    int16_t sample;
    fmRender(0, &sample, 1);
    samples.push_back(sample);
  }
  fmDestroyChips();
  return samples;
}

TEST_F(RenderTool, VgmLogReplaysToTheWavSamples) {
  struct Case {
    std::string input;
    std::vector<std::string> options;
    int64_t loopSample;  // -1: no loop in the span
    std::u16string title;
  } cases[] = {
      {module("tune.kob", loopingTune()), {"--loops", "2"}, 882, u"fixture tune"},
      {module("intro.kob", introAndBody()), {}, 2450 + introAndBodyLoopStart, u""},
      {module("short.kob", introAndBody()), {"--seconds", "3"}, -1, u""},
      {sourceDir + "/examples/mountain_king.kob",
       {"--seconds", "12"},
       -1,
       u"In the Hall of the Mountain King - Edvard Grieg, arranged for korvo"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    std::vector<int16_t> wav = renderWav(c.input, c.options);
    std::vector<std::string> args = c.options;
    args.push_back(c.input);
    args.push_back(scratch.path("out.vgm"));
    ToolResult r = runTool(renderTool, args);
    ASSERT_EQ(r.status, 0) << r.err;
    VgmFile v = readVgm(readFile(scratch.path("out.vgm")));
    EXPECT_EQ(v.version, 0x151u);
    EXPECT_EQ(v.clock, 3600000u);
    EXPECT_EQ(v.totalSamples, wav.size());
    EXPECT_EQ(v.endTime, static_cast<int64_t>(wav.size()));
    EXPECT_EQ(v.title, c.title);
    EXPECT_EQ(v.creator, u"korvo");
    EXPECT_EQ(v.loopTime, c.loopSample);
    EXPECT_EQ(v.loopSamples, c.loopSample < 0 ? 0 : wav.size() - uint64_t(c.loopSample));
    // playerStart's write (waveform select on) comes first, at time 0.
    ASSERT_FALSE(v.writes.empty());
    EXPECT_EQ(v.writes[0].time, 0);
    EXPECT_EQ(replay(v), wav);
  }
}

// The title is the description decoded as UTF-8 when it is well-formed,
// else each byte taken as Latin-1.
TEST_F(RenderTool, VgmTitleIsTheDescriptionAsUtf16) {
  struct Case {
    std::string description;
    std::u16string title;
  } cases[] = {
      {"caf\xc3\xa9 \xf0\x9f\x8e\xb5", u"caf\u00e9 \U0001F3B5"},
      {"caf\xe9", u"caf\u00e9"},
      {"over\xc0\xaflong", u"over\u00c0\u00aflong"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    KobModule m = loopingTune();
    m.description = c.description;
    ToolResult r =
        runTool(renderTool, {"--samples", "10", module("t.kob", m), scratch.path("t.vgm")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readVgm(readFile(scratch.path("t.vgm"))).title, c.title);
  }
}

// A song at the slowest speed that steps through 128 order entries plays for
// hours before a line comes back: the render stops at one hour.
TEST_F(RenderTool, SongThatNeverLoopsWithinAnHourIsCutThere) {
  KobModule slow;
  slow.flags = 0x40 | 63;
  KobPattern empty;
  slow.patterns = {empty};
  slow.orders.assign(128, 0);
  std::string input = module("slow.kob", slow);
  ToolResult r = runTool(renderTool, {input, scratch.path("slow.vgm")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("within one hour"), std::string::npos) << r.err;
  VgmFile v = readVgm(readFile(scratch.path("slow.vgm")));
  EXPECT_EQ(v.totalSamples, 3600u * 44100u);
  EXPECT_EQ(v.loopTime, -1);
}

TEST_F(RenderTool, ErrorsAreOneLineWithTheRightStatusAndLeaveNoFile) {
  std::string tune = module("tune.kob", loopingTune());
  writeFile(scratch.path("bad.kob"), {'K', 'O', 'B', 'X', 0, 0});
  KobModule noOrders = loopingTune();
  noOrders.orders.clear();
  std::string broken = module("broken.kob", noOrders);
  std::filesystem::create_directory(scratch.path("taken.wav"));
  ASSERT_EQ(mkfifo(scratch.path("pipe.wav").c_str(), 0644), 0);
  std::filesystem::create_symlink("circle.wav", scratch.path("round.wav"));
  std::filesystem::create_symlink("round.wav", scratch.path("circle.wav"));
  std::filesystem::create_symlink("taken.wav", scratch.path("folder.wav"));
  // A module under an output's name, and a link to it.
  std::string named = module("song.vgm", loopingTune());
  std::filesystem::create_symlink("song.vgm", scratch.path("song-3.wav"));
  std::vector<std::string> before = scratch.entries();
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* says;
  } cases[] = {
      {{}, 2, "INPUT"},
      {{tune}, 2, "OUTPUT"},
      {{"--bogus", tune, scratch.path("a.wav")}, 2, "bogus"},
      {{"--samples", "10", "--seconds", "1", tune, scratch.path("a.wav")}, 2, "excludes"},
      {{"--loops", "0", tune, scratch.path("a.wav")}, 2, "--loops"},
      {{"--samples", "-5", tune, scratch.path("a.wav")}, 2, "--samples"},
      {{"--seconds", "nan", tune, scratch.path("a.wav")}, 2, "--seconds"},
      {{"--fade", "-1", tune, scratch.path("a.wav")}, 2, "--fade"},
      {{"--samples", "22050", "--fade", "0.50002", tune, scratch.path("a.wav")},
       2,
       "--fade 0.50002 (22051 samples, 0:00.500) is longer than the render (22050 samples, "
       "0:00.500)"},
      {{"--fade", "4", tune, "-"},
       2,
       "(176400 samples, 0:04.000) is longer than the render "
       "(170226 samples, 0:03.860)"},
      {{"--samples", "x", tune, scratch.path("a.wav")}, 2, "samples"},
      {{tune, scratch.path("a.mp3")}, 2, ".wav"},
      {{"--fade", "2", tune, scratch.path("a.vgm")}, 2, "VGM"},
      {{scratch.path("missing.kob"), scratch.path("a.wav")}, 1, "No such file"},
      {{scratch.path("bad.kob"), scratch.path("a.wav")}, 1, "KOB"},
      {{broken, scratch.path("a.flac")}, 1, "order count"},
      {{scratch.path("/"), scratch.path("a.wav")}, 1, "directory"},
      {{tune, scratch.path("nowhere/a.wav")}, 1, "No such file"},
      {{tune, scratch.path("tune.kob/a.wav")}, 1, "Not a directory"},
      {{tune, scratch.path("taken.wav")}, 1, "taken.wav"},
      {{"--samples", "100", tune, scratch.path("taken.wav")}, 1, "taken.wav\": it is a folder"},
      // What a link names must be a file too: a rename would replace a
      // folder, a pipe or a device.
      {{tune, scratch.path("folder.wav")}, 1, "folder.wav\": it is a folder"},
      {{tune, scratch.path("pipe.wav")}, 1, "pipe.wav\": it is not a regular file"},
      {{tune, scratch.path("round.wav")}, 1, "Too many levels of symbolic links"},
      // An output that is the input would replace it.
      {{named, named}, 1, "song.vgm\": it is the input file"},
      {{"--stems", scratch.path("song-%d.wav"), named}, 1, "song-3.wav\": it is the input file"},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& arg : c.args) shown += arg + " ";
    SCOPED_TRACE(shown);
    expectRefusal(runTool(renderTool, c.args), c.status, "korvo-render", c.says);
    EXPECT_EQ(scratch.entries(), before);
  }
  // A render that succeeds prints nothing at all.
  ToolResult quiet = runTool(renderTool, {"--samples", "10", tune, scratch.path("a.wav")});
  EXPECT_EQ(quiet.status, 0);
  EXPECT_TRUE(quiet.out.empty() && quiet.err.empty()) << quiet.out << quiet.err;
}

// An output that is a symbolic link (or a chain of them) is written
// through: the file at its end is replaced, keeping its permissions, or
// made when it is not there yet; the links stay and no temporary file is
// left beside either.
TEST_F(RenderTool, ALinkedOutputIsWrittenThroughAndStaysALink) {
  std::string tune = module("tune.kob", loopingTune());
  TempFolder songs(scratch.root()), kept(scratch.root());
  std::string keptName = std::filesystem::path(kept.root()).filename().string();
  writeFile(kept.path("old.wav"), {'o', 'l', 'd'});
  ASSERT_EQ(chmod(kept.path("old.wav").c_str(), 0640), 0);
  std::filesystem::create_symlink("../" + keptName + "/old.wav", songs.path("old.wav"));
  std::filesystem::create_symlink("old.wav", songs.path("again.wav"));
  std::filesystem::create_symlink(kept.path("new.wav"), songs.path("new.wav"));
  std::vector<std::string> links = songs.entries();
  mode_t mask = umask(0);
  umask(mask);
  struct Case {
    const char* output;
    const char* written;
    mode_t mode;
  } cases[] = {{"old.wav", "old.wav", 0640},
               {"again.wav", "old.wav", 0640},
               {"new.wav", "new.wav", static_cast<mode_t>(0666 & ~mask)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    ToolResult r = runTool(renderTool, {"--samples", "1000", tune, songs.path(c.output)});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readSound(kept.path(c.written)).size(), 1000u);
    struct stat written;
    ASSERT_EQ(stat(kept.path(c.written).c_str(), &written), 0);
    EXPECT_EQ(written.st_mode & 07777, c.mode);
    EXPECT_EQ(songs.entries(), links);
    EXPECT_TRUE(std::filesystem::is_symlink(songs.path(c.output)));
  }
  EXPECT_EQ(kept.entries(), (std::vector<std::string>{"new.wav", "old.wav"}));
}

// A link in a shared folder with the sticky bit (as /tmp) that another user
// made is not followed, as the system would not follow it: its maker could
// name any file of the user's.
TEST_F(RenderTool, AStrangersLinkInASharedFolderIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "making a link of another user's needs root";
  std::string tune = module("tune.kob", loopingTune());
  TempFolder shared(scratch.root(), 01777);
  writeFile(scratch.path("mine.wav"), {'m', 'i', 'n', 'e'});
  std::string planted = shared.path("out.wav");
  std::filesystem::create_symlink(scratch.path("mine.wav"), planted);
  ASSERT_EQ(lchown(planted.c_str(), 65534, 65534), 0);
  ToolResult r = runTool(renderTool, {"--samples", "100", tune, planted});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "korvo-render: cannot write \"" + planted +
                       "\": it is a symbolic link in a shared folder, made by another user\n");
  EXPECT_EQ(readFile(scratch.path("mine.wav")), (std::vector<uint8_t>{'m', 'i', 'n', 'e'}));
  EXPECT_EQ(shared.entries(), std::vector<std::string>{"out.wav"});
}

// A render ended by a signal while it writes removes its temporary file.
TEST_F(RenderTool, InterruptedRenderLeavesNoFile) {
  std::string tune = module("tune.kob", loopingTune());
  std::vector<std::string> before = scratch.entries();
  int pid = startTool(renderTool, {"--seconds", "36000", tune, scratch.path("long.wav")});
  // Wait (for at most a minute) until the temporary file is there.
  for (int wait = 0; wait < 6000 && scratch.entries().size() == before.size(); ++wait)
    usleep(10000);
  ASSERT_EQ(scratch.entries().size(), before.size() + 1);
  kill(pid, SIGTERM);
  EXPECT_EQ(waitTool(pid), 128 + SIGTERM);
  EXPECT_EQ(scratch.entries(), before);
}

TEST_F(RenderTool, RawOutputThatCannotBeWrittenFails) {
  std::string tune = module("tune.kob", loopingTune());
  ToolResult r = runTool(renderTool, {tune, "-"}, "/dev/full");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("standard output"), std::string::npos) << r.err;
}

}  // namespace
