// korvo end to end, playing: the real program on a pseudo-terminal, through
// SDL2 into a PulseAudio server of the test's own, whose null sink's monitor
// is recorded and compared sample for sample with the same module rendered
// offline; and the ways playback ends (a key, signals, input on a pipe), each
// with exit status 0 and the terminal restored.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "driver.h"
#include "engine.h"
#include "e2e_support.h"
#include "fmchip.h"
#include "kobbuild.h"
#include "player.h"
#include "program_blocks.h"

namespace {

using namespace std::chrono_literals;
using e2e::Input;
using e2e::KorvoProcess;
using e2e::nowPlaying;
using e2e::songDescriptionLine;

// The song as renderBlock makes it offline, from the start of playback.
std::vector<int16_t> renderOffline(const std::vector<uint8_t>& file, size_t samples) {
  return programBlocks(file, samples);
}

size_t firstSound(const std::vector<int16_t>& samples) {
  return static_cast<size_t>(
      std::find_if(samples.begin(), samples.end(), [](int16_t s) { return s != 0; }) -
      samples.begin());
}

// Starts korvo (see e2e::startPlaying); a failure to start fails the test.
std::unique_ptr<KorvoProcess> startPlaying(const KorvoProcess::Options& options,
                                           const std::string& played) {
  std::string error;
  auto korvo = e2e::startPlaying(options, played, &error);
  if (!korvo) ADD_FAILURE() << error;
  return korvo;
}

class KorvoPlaying : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(server.start(&error)) << error;
  }
  std::string songFile() {
    std::string path = folder.path("song.kob");
    e2e::writeFile(path, kobBuild(e2e::testSong()));
    return path;
  }
  e2e::TempFolder folder;
  e2e::PulseServer server{folder};
};

TEST_F(KorvoPlaying, PlaysTheModuleSampleForSampleAndEndsOnAKey) {
  std::vector<uint8_t> file = kobBuild(e2e::testSong());
  std::string path = folder.path("song.kob");
  e2e::writeFile(path, file);
  e2e::MonitorRecorder recorder(server, folder.path("monitor.raw"));
  std::string error;
  ASSERT_TRUE(recorder.start(&error)) << error;

  termios before = e2e::freshTerminalSettings();
  // A sanitizer build's leak check at exit would count in the time to exit;
  // the other runs below keep it.
  e2e::Environment environment = server.clientEnvironment();
  const char* sanitizer = std::getenv("ASAN_OPTIONS");
  environment["ASAN_OPTIONS"] = std::string(sanitizer ? sanitizer : "") + ":detect_leaks=0";
  auto started = startPlaying({{path}, environment, Input::Terminal},
                              std::string(nowPlaying) + songDescriptionLine);
  ASSERT_TRUE(started);
  KorvoProcess& korvo = *started;
  termios playing{};
  ASSERT_TRUE(korvo.terminalSettings(&playing));
  EXPECT_EQ(playing.c_lflag & (ICANON | ECHO), 0u) << "raw key input while playing";

  // About three seconds of sound.
  size_t start = 0;
  auto deadline = e2e::Clock::now() + 20s;
  for (;;) {
    size_t recorded = recorder.samplesSoFar();
    start = firstSound(recorder.samples(recorded));
    if (start < recorded && recorded - start >= 3 * 44100) break;
    ASSERT_LT(e2e::Clock::now(), deadline) << "no sound recorded";
    std::this_thread::sleep_for(20ms);
  }
  size_t recordedBeforeKey = recorder.samplesSoFar();
  auto keyTime = e2e::Clock::now();
  korvo.pressKey('x');
  EXPECT_EQ(korvo.waitExit(5s), 0);
  auto exitDelay = korvo.exitTime() - keyTime;
  EXPECT_LT(exitDelay, 200ms);
  std::printf("key to exit: %.1f ms\n",
              std::chrono::duration<double, std::milli>(exitDelay).count());
  recorder.stop();

  EXPECT_EQ(korvo.output(), std::string(nowPlaying) + songDescriptionLine);
  termios after{};
  ASSERT_TRUE(korvo.terminalSettings(&after));
  EXPECT_TRUE(e2e::sameTerminalSettings(before, after)) << "terminal not restored";

  // Everything recorded before the key, from the first sound on, is the
  // offline render from its first sound on.
  std::vector<int16_t> recorded = recorder.samples(recordedBeforeKey);
  size_t span = recorded.size() - start;
  std::vector<int16_t> offline = renderOffline(file, span + 4 * blockSamples);
  size_t offlineStart = firstSound(offline);
  ASSERT_LT(offlineStart, 4u * blockSamples);
  size_t mismatch = 0;
  while (mismatch < span && recorded[start + mismatch] == offline[offlineStart + mismatch])
    ++mismatch;
  EXPECT_EQ(mismatch, span) << "first difference " << mismatch << " samples after the first sound";
}

TEST_F(KorvoPlaying, SignalsAndEndOfInputEndPlaybackLikeAKey) {
  std::string path = songFile();
  termios before = e2e::freshTerminalSettings();
  const std::string played = std::string(nowPlaying) + songDescriptionLine;

  // A key ends korvo with 0; a signal takes playback down the same way and
  // then ends korvo by that signal.
  struct Case {
    const char* what;
    Input input;
    void (*end)(KorvoProcess&);
    int status;
  } cases[] = {
      {"Ctrl-C on the terminal", Input::Terminal, [](KorvoProcess& k) { k.pressKey('\x03'); },
       128 + SIGINT},
      {"SIGTERM", Input::Terminal, [](KorvoProcess& k) { k.sendSignal(SIGTERM); }, 128 + SIGTERM},
      {"SIGHUP", Input::Terminal, [](KorvoProcess& k) { k.sendSignal(SIGHUP); }, 128 + SIGHUP},
      {"a byte on a pipe", Input::Pipe, [](KorvoProcess& k) { k.pressKey(); }, 0},
      // At the end of input the poll reports no key; a signal still ends it.
      {"SIGINT after the input ended", Input::Pipe,
       [](KorvoProcess& k) {
         k.closeInput();
         std::this_thread::sleep_for(300ms);
         EXPECT_TRUE(k.running()) << "the end of input is no key";
         k.sendSignal(SIGINT);
       },
       128 + SIGINT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto started = startPlaying({{path}, server.clientEnvironment(), c.input}, played);
    ASSERT_TRUE(started);
    KorvoProcess& korvo = *started;
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(korvo.running());
    c.end(korvo);
    EXPECT_EQ(korvo.waitExit(5s), c.status);
    EXPECT_EQ(korvo.output(), played);
    termios after{};
    if (c.input == Input::Terminal) {
      ASSERT_TRUE(korvo.terminalSettings(&after));
      EXPECT_TRUE(e2e::sameTerminalSettings(before, after)) << "terminal not restored";
    }
  }

  // A signal that ends the process outright still leaves the terminal as it was.
  {
    auto started = startPlaying({{path}, server.clientEnvironment(), Input::Terminal}, played);
    ASSERT_TRUE(started);
    KorvoProcess& korvo = *started;
    korvo.sendSignal(SIGQUIT);
    EXPECT_EQ(korvo.waitExit(5s), 128 + SIGQUIT) << "ended by the signal";
    termios after{};
    ASSERT_TRUE(korvo.terminalSettings(&after));
    EXPECT_TRUE(e2e::sameTerminalSettings(before, after)) << "terminal not restored after SIGQUIT";
  }

  // A key typed before korvo started ends playback at the first poll.
  KorvoProcess::Options early{{path}, server.clientEnvironment(), Input::Terminal};
  early.typedAhead = "k";
  auto started = startPlaying(early, played);
  ASSERT_TRUE(started);
  KorvoProcess& korvo = *started;
  EXPECT_EQ(korvo.waitExit(10s), 0);
  // The terminal echoes the key if it came before korvo turned echo off.
  std::string shown = korvo.output();
  if (shown.rfind("k", 0) == 0) shown.erase(0, 1);
  EXPECT_EQ(shown, played);
}

// What korvo says as it starts playing a list, which has the listener's keys.
const std::string listNowPlaying = "Now playing, press q to quit, ? for the keys!\n";

// A short song (64 lines of one tick: 1.28 s once through), its notes
// moved up by `shift` so that each song of a list sounds apart.
std::vector<uint8_t> shortSong(int shift, const char* description) {
  KobModule song = e2e::testSong();
  song.flags = 0x01;
  song.description = description;
  for (KobLine& line : song.patterns[0].lines)
    for (KobEvent& event : line.events)
      if (event.note >= 1 && event.note <= 12)
        event.note = static_cast<uint8_t>(1 + (event.note - 1 + shift) % 12);
  return kobBuild(song);
}

// The whole of a song as the engine renders it, played `passes` times
// through and then ended.
std::vector<int16_t> renderedPasses(const std::vector<uint8_t>& file, int passes) {
  SongRefusal refusal;
  Song* song = playbackOpenSong(file.data(), file.size(), passes - 1, &refusal);
  std::vector<int16_t> out;
  if (!song) {
    ADD_FAILURE() << refusal.reason;
    return out;
  }
  int16_t block[4096];
  while (size_t made = songRender(song, block, 4096)) out.insert(out.end(), block, block + made);
  songClose(song);
  return out;
}

size_t lastSound(const std::vector<int16_t>& samples, size_t from) {
  size_t end = samples.size();
  while (end > from && samples[end - 1] == 0) --end;
  return end;
}

/*
** A list plays one song after the other and then korvo ends by itself: the
** recording holds each song's render from its first sound to its last, in
** the list's order, with nothing but silence between them and after the
** last. --loops plays each the number of passes it says.
*/
TEST_F(KorvoPlaying, AListPlaysEachSongInTurnSampleForSample) {
  std::vector<uint8_t> first = shortSong(0, "first"), second = shortSong(5, "second");
  std::string a = folder.path("a.kob"), b = folder.path("b.kob");
  e2e::writeFile(a, first);
  e2e::writeFile(b, second);
  struct Case {
    std::vector<std::string> args;
    std::vector<std::pair<const std::vector<uint8_t>*, int>> heard;  // song, passes
  } cases[] = {
      {{a, b}, {{&first, 1}, {&second, 1}}},
      {{"--loops", "2", b, a}, {{&second, 2}, {&first, 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    e2e::MonitorRecorder recorder(server, folder.path("list.raw"));
    std::string error;
    ASSERT_TRUE(recorder.start(&error)) << error;
    auto started =
        startPlaying({c.args, server.clientEnvironment(), Input::Terminal}, listNowPlaying);
    ASSERT_TRUE(started);
    KorvoProcess& korvo = *started;
    EXPECT_EQ(korvo.waitExit(30s), 0) << korvo.output();
    std::this_thread::sleep_for(300ms);  // the recorder catches up with the sink
    recorder.stop();
    const std::string& last = c.args.back();
    EXPECT_EQ(korvo.output(), listNowPlaying + "File 1 of 2: " + c.args[c.args.size() - 2] +
                                  "\nDescription: " + (last == b ? "first" : "second") +
                                  " \nFile 2 of 2: " + last + "\nDescription: " +
                                  (last == b ? "second" : "first") + " \n");

    std::vector<int16_t> recorded = recorder.samples(recorder.samplesSoFar());
    size_t at = 0;
    for (const auto& [song, passes] : c.heard) {
      std::vector<int16_t> part = renderedPasses(*song, passes);
      size_t from = firstSound(part), to = lastSound(part, from);
      ASSERT_LT(from, to);
      at += firstSound(std::vector<int16_t>(recorded.begin() + static_cast<long>(at), recorded.end()));
      ASSERT_LE(at + (to - from), recorded.size()) << "the recording ends inside a song";
      size_t same = 0;
      while (same < to - from && recorded[at + same] == part[from + same]) ++same;
      EXPECT_EQ(same, to - from) << "first difference " << same << " samples into a song";
      at += to - from;
    }
    EXPECT_EQ(lastSound(recorded, at), at) << "sound after the last song";
  }
}

// A song of eight order positions (3.84 s each), every line's notes its
// own, so that any stretch of its samples is found at one place only.
std::vector<uint8_t> longSong() {
  KobModule song = e2e::testSong();
  song.hasDescription = false;
  song.patterns.clear();
  song.orders.clear();
  for (uint8_t p = 0; p < 8; ++p) {
    KobPattern pattern;
    for (uint8_t line = 0; line < 64; line += 2) {
      KobLine stored{line, {}};
      auto note = static_cast<uint8_t>(1 + (line / 2 + 5 * p) % 12);
      auto octave = static_cast<uint8_t>(2 + (line / 24 + p) % 4);
      stored.events.push_back({0, note, octave, 1, 0, 0});
      stored.events.push_back({1, static_cast<uint8_t>(1 + (note + 3) % 12), 3, 1, 0, 0});
      pattern.lines.push_back(stored);
    }
    song.patterns.push_back(pattern);
    song.orders.push_back(p);
  }
  return kobBuild(song);
}

std::vector<int16_t> renderedHearing(const std::vector<uint8_t>& file, unsigned mask) {
  SongRefusal refusal;
  Song* song = playbackOpenSong(file.data(), file.size(), 0, &refusal);
  std::vector<int16_t> out;
  if (!song) return out;
  songSetChannelMask(song, mask);
  int16_t block[4096];
  while (size_t made = songRender(song, block, 4096)) out.insert(out.end(), block, block + made);
  songClose(song);
  return out;
}

/*
** A stretch of the recording that is one stretch of a render, sample for
** sample: which render (-1: none), where it starts in the render and in
** the recording, and how long it runs.
*/
struct Stretch {
  int render = -1;
  size_t from = 0, at = 0, length = 0;
};

// The recording cut into its stretches, each looked up by its first 1024
// samples in every render; silence between stretches is passed over.
std::vector<Stretch> stretchesOf(const std::vector<int16_t>& recorded,
                                 const std::vector<const std::vector<int16_t>*>& renders) {
  const size_t probe = 1024;
  std::vector<Stretch> found;
  size_t at = 0;
  for (;;) {
    while (at < recorded.size() && recorded[at] == 0) ++at;
    if (at + probe > recorded.size()) return found;
    Stretch stretch;
    stretch.at = at;
    for (size_t r = 0; r < renders.size() && stretch.render < 0; ++r) {
      const std::vector<int16_t>& render = *renders[r];
      for (size_t from = 0; from + probe <= render.size(); ++from) {
        if (render[from] != recorded[at] ||
            !std::equal(render.begin() + static_cast<long>(from),
                        render.begin() + static_cast<long>(from + probe),
                        recorded.begin() + static_cast<long>(at)))
          continue;
        stretch.render = static_cast<int>(r);
        stretch.from = from;
        break;
      }
    }
    if (stretch.render < 0) {
      found.push_back(stretch);
      return found;
    }
    const std::vector<int16_t>& render = *renders[static_cast<size_t>(stretch.render)];
    while (at + stretch.length < recorded.size() && stretch.from + stretch.length < render.size() &&
           recorded[at + stretch.length] == render[stretch.from + stretch.length])
      ++stretch.length;
    found.push_back(stretch);
    at += stretch.length;
  }
}

/*
** The listener's keys, each heard in the recording: Space pauses (silence,
** and the song goes on from the very sample it stopped at), Right seeks
** 10 s on from what is heard, exactly, Down goes to the start of the next
** order position, 1 mutes channel 1 (the song goes on with the other
** channels, as a render without it), n moves on to the next file from its
** start (channel 1 still muted), q ends korvo with status 0.
*/
TEST_F(KorvoPlaying, EachKeyDoesWhatItSays) {
  std::vector<uint8_t> first = longSong(), second = shortSong(5, "second");
  std::string a = folder.path("long.kob"), b = folder.path("b.kob");
  e2e::writeFile(a, first);
  e2e::writeFile(b, second);
  e2e::MonitorRecorder recorder(server, folder.path("keys.raw"));
  std::string error;
  ASSERT_TRUE(recorder.start(&error)) << error;
  auto started =
      startPlaying({{a, b}, server.clientEnvironment(), Input::Terminal}, listNowPlaying);
  ASSERT_TRUE(started);
  KorvoProcess& korvo = *started;
  auto deadline = e2e::Clock::now() + 20s;
  while (firstSound(recorder.samples(recorder.samplesSoFar())) + 44100 > recorder.samplesSoFar()) {
    ASSERT_LT(e2e::Clock::now(), deadline) << "no sound recorded";
    std::this_thread::sleep_for(20ms);
  }
  const std::pair<const char*, std::chrono::milliseconds> keys[] = {
      {" ", 800ms}, {" ", 1200ms}, {"\x1b[C", 1200ms}, {"\x1b[B", 1200ms},
      {"1", 1200ms}, {"n", 1000ms}, {"q", 0ms},
  };
  for (const auto& [bytes, then] : keys) {
    korvo.typeKey(bytes);
    std::this_thread::sleep_for(then);
  }
  EXPECT_EQ(korvo.waitExit(5s), 0) << korvo.output();
  std::this_thread::sleep_for(200ms);
  recorder.stop();

  std::vector<int16_t> whole = renderedPasses(first, 1);
  std::vector<int16_t> muted = renderedHearing(first, 0x1FE);
  // The channels muted stay muted in the next file.
  std::vector<int16_t> next = renderedHearing(second, 0x1FE);
  std::vector<Stretch> heard =
      stretchesOf(recorder.samples(recorder.samplesSoFar()), {&whole, &muted, &next});
  ASSERT_EQ(heard.size(), 6u) << "stretches of the recording found in no render or too few";
  for (int k = 0; k < 6; ++k)
    EXPECT_EQ(heard[static_cast<size_t>(k)].render, k < 4 ? 0 : k == 4 ? 1 : 2) << "stretch " << k;
  auto end = [&](int k) { return heard[static_cast<size_t>(k)].from + heard[static_cast<size_t>(k)].length; };
  // Paused: at least half a second of silence, then on from the same sample.
  EXPECT_GE(heard[1].at - (heard[0].at + heard[0].length), 22050u);
  EXPECT_EQ(heard[1].from, end(0));
  // Right: 10 s on from what was heard at the key, which is at most the
  // ring of buffers and the device's delay behind the last sample heard.
  auto jump = static_cast<int64_t>(heard[2].from) - static_cast<int64_t>(end(1));
  EXPECT_LE(jump, 441000);
  EXPECT_GE(jump, 441000 - 22050);
  // Down: the first tick of the next order position (882 samples of lead,
  // 64 lines of 3 ticks of 882 samples each).
  const size_t orderSamples = 64 * 3 * 882;
  size_t order = (end(2) - 882) / orderSamples;
  EXPECT_EQ(heard[3].from, 882 + (order + 1) * orderSamples);
  // 1: the same song on, without channel 1, from a block's start.
  EXPECT_EQ(heard[4].from, end(3));
  // n: the next file from its start.
  EXPECT_EQ(heard[5].from, firstSound(next));
}

}  // namespace
