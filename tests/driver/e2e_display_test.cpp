// korvo's status display end to end: korvo plays a built module or register
// log on a pseudo-terminal of a given size, and a model of the terminal's
// screen shows what a user sees: the display below korvo's own lines, with
// the time, the song position (a log's pass) and the meters as the song has
// them, fitted to the width and following a resize, and gone when korvo has
// ended.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "e2e_screen.h"
#include "e2e_support.h"
#include "kobbuild.h"
#include "vgm_programs.h"
#include "vgm_writer.h"

namespace {

using namespace std::chrono_literals;
using e2e::Input;
using e2e::KorvoProcess;
using e2e::ScreenModel;

/*
** The song: speed 6 at 50 ticks a second, so a line lasts 120 ms. The order
** list is pattern 1, pattern 0 and a jump back to position 1; each pattern
** ends with a jump to line 0 of the next entry on its line 15. So the song
** plays order 0 (pattern 1) for 96 ticks, then order 1 (pattern 0) again and
** again: one pass is 192 ticks, the loop starts at tick 96. Channels 1 and 3
** (0 and 2 in the file) hold a note each; the other seven stay silent.
*/
constexpr int ticksPerLine = 6;
constexpr int linesPerPass = 16;
constexpr double tickSeconds = 0.02;

KobModule displaySong() {
  KobModule song;
  song.flags = 0x06;
  song.hasDescription = true;
  song.description = "display song";
  KobInstrument organ;
  organ.number = 1;
  organ.data = {0x21, 0x21, 0x04, 0x10, 0xF4, 0xF3, 0x35, 0x25, 0x06, 0x00, 0x00};
  song.instruments = {organ};
  for (int p = 0; p < 2; ++p) {
    KobPattern pattern;
    pattern.lines.push_back(
        {0, {{0, static_cast<uint8_t>(1 + p), 4, 1, 0, 0}, {2, 8, 4, 1, 0, 0}}});
    pattern.lines.push_back({15, {{4, 0, 0, 0, 13, 0}}});  // jump to line 0 of the next entry
    song.patterns.push_back(pattern);
  }
  song.orders = {1, 0, 0x81};
  return song;
}
const char* const songLine = "Description: display song";
const char* const nowPlayingLine = "Now playing, press any key to exit!";

/*
** The log: its title, then two held notes (channels 1 and 3) and a second of
** waits up to its loop point, and a loop of one second. So its length is
** 0:02, and the pass is 2 from 2 s on and 3 from 3 s on: at a whole second s
** of 2 or more, the pass is s.
*/
std::vector<uint8_t> displayLog() {
  TestVgm v;
  v.withTags = true;
  v.tags = {u"display log"};
  voice(v, 0, 0x200, 4);
  voice(v, 2, 0x181, 4);
  v.wait(22050).wait(22050);
  v.markLoop();
  v.wait(22050).wait(22050);
  v.end();
  return v.bytes();
}
const char* const logTitleLine = "display log";

// The tick that reads a line, counted from the first tick of playback.
int tickOf(int pass, int order, int line) {
  return ticksPerLine * (linesPerPass * (pass - 1 + order) + line);
}

struct Status {
  int elapsed = 0, length = 0, pass = 1, order = 0, orders = 0, pattern = 0, line = 0, speed = 0;
};

std::vector<std::string> words(const std::string& text) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find(' ', at);
    if (end == std::string::npos) end = text.size();
    if (end > at) out.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

// A whole word as `format` with one or two numbers, e.g. "L%d" or "%d:%d".
bool scan(const std::string& word, const char* format, int* a, int* b = nullptr) {
  int used = -1;
  std::string withEnd = std::string(format) + "%n";
  int got = b ? std::sscanf(word.c_str(), withEnd.c_str(), a, b, &used)
              : std::sscanf(word.c_str(), withEnd.c_str(), a, &used);
  return got == (b ? 2 : 1) && used == static_cast<int>(word.size());
}

// The time heard and the length, each m:ss.
bool scanTimes(const std::string& elapsed, const std::string& length, Status* s) {
  int seconds = 0, lengthSeconds = 0;
  if (!scan(elapsed, "%d:%d", &s->elapsed, &seconds) ||
      !scan(length, "%d:%d", &s->length, &lengthSeconds))
    return false;
  s->elapsed = 60 * s->elapsed + seconds;
  s->length = 60 * s->length + lengthSeconds;
  s->pass = 1;
  return true;
}

// "1:23 / 4:56 [pass 2] order 3/12 pattern 5 line 17 speed 6" (any blanks).
bool parseLong(const std::vector<std::string>& w, Status* s) {
  size_t extra = w.size() == 13 ? 2 : 0;
  if (w.size() != 11 + extra || w[1] != "/" || !scanTimes(w[0], w[2], s)) return false;
  if (extra && (w[3] != "pass" || !scan(w[4], "%d", &s->pass))) return false;
  const std::vector<std::string> rest(w.begin() + 3 + static_cast<long>(extra), w.end());
  return rest[0] == "order" && scan(rest[1], "%d/%d", &s->order, &s->orders) &&
         rest[2] == "pattern" && scan(rest[3], "%d", &s->pattern) && rest[4] == "line" &&
         scan(rest[5], "%d", &s->line) && rest[6] == "speed" && scan(rest[7], "%d", &s->speed);
}

// "1:23/4:56 [p2] o3/12 P5 L17 s6".
bool parseShort(const std::vector<std::string>& w, Status* s) {
  size_t extra = w.size() == 6 ? 1 : 0;
  if (w.size() != 5 + extra) return false;
  const std::string& time = w[0];
  size_t slash = time.find('/');
  if (slash == std::string::npos || !scanTimes(time.substr(0, slash), time.substr(slash + 1), s))
    return false;
  if (extra && !scan(w[1], "p%d", &s->pass)) return false;
  return scan(w[1 + extra], "o%d/%d", &s->order, &s->orders) &&
         scan(w[2 + extra], "P%d", &s->pattern) && scan(w[3 + extra], "L%d", &s->line) &&
         scan(w[4 + extra], "s%d", &s->speed);
}

// A log's "0:01 / 0:02" or "0:03 / 0:02   pass 3", and nothing else.
bool parseLogStatus(const std::string& line, Status* s) {
  std::vector<std::string> w = words(line);
  if ((w.size() != 3 && w.size() != 5) || w[1] != "/" || !scanTimes(w[0], w[2], s)) return false;
  return w.size() == 3 || (w[3] == "pass" && scan(w[4], "%d", &s->pass) && s->pass > 1);
}

// The status line in its long form, or in its short one (on one line or two).
bool parseStatus(const std::vector<std::string>& lines, size_t at, Status* status) {
  if (at >= lines.size()) return false;
  std::vector<std::string> w = words(lines[at]);
  if (parseLong(w, status) || parseShort(w, status)) return true;
  if (at + 1 >= lines.size()) return false;
  std::vector<std::string> next = words(lines[at + 1]);
  w.insert(w.end(), next.begin(), next.end());
  return parseShort(w, status);
}

// Whether each meter shows anything: nine channels and the mix, from the
// labelled form ("1###.. 2...... ... mix ####") or the bare one.
std::vector<bool> parseMeters(const std::string& line) {
  std::vector<bool> sounding;
  auto marked = [](const std::string& cells) {
    return cells.find_first_not_of('.') != std::string::npos;
  };
  std::vector<std::string> w = words(line);
  if (w.size() == 11 && w[9] == "mix" && line.find("  mix ") != std::string::npos) {
    for (int c = 0; c < 9; ++c) {
      if (w[static_cast<size_t>(c)].size() < 2 || w[static_cast<size_t>(c)][0] != '1' + c)
        return {};
      sounding.push_back(marked(w[static_cast<size_t>(c)].substr(1)));
    }
    sounding.push_back(marked(w[10]));
  } else if (w.size() == 2 && w[0].size() == 9 && w[1].size() == 1) {
    for (char c : w[0]) sounding.push_back(c != '.');
    sounding.push_back(marked(w[1]));
  }
  return sounding;
}

/*
** A tmux server of the test's own (its socket in the test's folder, no
** configuration read) with one session, for a terminal that wraps lines
** anew on a resize; killed with its session at the end.
*/
class Tmux {
 public:
  explicit Tmux(std::string socket) : socket_(std::move(socket)) {}
  ~Tmux() { run({"kill-server"}); }
  // Whether the command succeeded.
  bool run(std::vector<std::string> args) { return command(std::move(args), nullptr); }
  // The command's standard output (never that of the command that starts
  // the server: the server would keep the pipe open).
  std::string output(std::vector<std::string> args) {
    std::string text;
    return command(std::move(args), &text) ? text : std::string();
  }
  // The pane's rows, the history first, each wrapped line joined whole.
  std::vector<std::string> history() {
    std::vector<std::string> lines;
    std::string text = output({"capture-pane", "-p", "-J", "-S", "-", "-t", "korvo"});
    for (size_t at = 0; at < text.size();) {
      size_t end = text.find('\n', at);
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(at, end - at);
      line.erase(line.find_last_not_of(' ') + 1);
      lines.push_back(line);
      at = end + 1;
    }
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
  }

 private:
  bool command(std::vector<std::string> args, std::string* text) {
    args.insert(args.begin(), {"tmux", "-S", socket_, "-f", "/dev/null"});
    int out[2] = {-1, -1};
    if (text && pipe(out) != 0) return false;
    support::ChildSpec spec;
    spec.args = args;
    spec.out = out[1];
    std::string error;
    pid_t pid = support::spawnChild(spec, &error);
    if (text) {
      close(out[1]);
      char buffer[4096];
      for (ssize_t got; (got = read(out[0], buffer, sizeof buffer)) > 0;)
        text->append(buffer, static_cast<size_t>(got));
      close(out[0]);
    }
    return pid >= 0 && support::waitChild(pid) == 0;
  }
  std::string socket_;
};

// Quoted for sh.
std::string shellQuoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

class KorvoDisplay : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(server.start(&error)) << error;
    e2e::writeFile(songPath(), kobBuild(displaySong()));
  }
  std::string songPath() { return folder.path("display.kob"); }

  // Plays the log instead of the module from the next start on.
  void playTheLog() {
    e2e::writeFile(folder.path("display.vgm"), displayLog());
    path_ = folder.path("display.vgm");
    own_ = {logTitleLine, nowPlayingLine};
  }

  // Plain ASCII without colour, so that the screen reads as text.
  e2e::Environment environment(e2e::Environment changes = {}) {
    e2e::Environment env = server.clientEnvironment();
    env["TERM"] = "xterm";
    env["NO_COLOR"] = "1";
    env["LANG"] = "C";
    env["LC_ALL"] = "";
    env["LC_CTYPE"] = "";
    // Which terminal korvo is in is the test's to say (empty: unset).
    for (const char* name : {"TMUX", "STY", "XTERM_VERSION"}) env[name] = "";
    for (const auto& [name, value] : changes) env[name] = value;
    return env;
  }

  /*
  ** Starts korvo on a terminal of the given size and waits for its lines. The
  ** private sound server now and then turns a new client away (see
  ** e2e::turnedAway); such a start is tried again, twice at most.
  */
  std::unique_ptr<KorvoProcess> start(int columns, const e2e::Environment& env,
                                      e2e::Job job = e2e::Job::Alone) {
    KorvoProcess::Options options{{path_}, env, Input::Terminal};
    options.columns = columns;
    options.rows = 24;
    options.job = job;
    std::string error;
    auto korvo = e2e::startPlaying(options, own_.back(), &error);
    if (!korvo) ADD_FAILURE() << error;
    return korvo;
  }

  // Feeds the model what korvo wrote since the last call.
  void follow(KorvoProcess& korvo, ScreenModel& screen) {
    std::string all = korvo.output();
    screen.feed(std::string_view(all).substr(fed_));
    fed_ = all.size();
  }

  // Waits until the screen holds korvo's two lines and a display below them
  // whose status `accept` takes; the screen's lines then.
  template <typename Accept>
  std::vector<std::string> waitForDisplay(KorvoProcess& korvo, ScreenModel& screen, Accept accept) {
    auto deadline = e2e::Clock::now() + 5s;
    std::vector<std::string> lines;
    while (e2e::Clock::now() < deadline) {
      follow(korvo, screen);
      lines = screen.lines();
      Status status;
      if (lines.size() >= 4 && parseStatus(lines, 2, &status) && accept(lines, status))
        return lines;
      std::this_thread::sleep_for(10ms);
    }
    ADD_FAILURE() << "no display as expected; the screen holds:\n" << join(lines);
    return {};
  }

  static std::string join(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
  }

  // Checks that the screen holds korvo's own lines only (cut to `columns`),
  // with the cursor below them.
  void expectKorvosLinesOnly(KorvoProcess& korvo, ScreenModel& screen, size_t columns = 80) {
    follow(korvo, screen);
    std::vector<std::string> expected;
    for (const std::string& line : own_) expected.push_back(line.substr(0, columns));
    EXPECT_EQ(screen.lines(), expected) << join(screen.lines());
    EXPECT_EQ(screen.cursorLine(), 2);
    EXPECT_EQ(screen.cursorColumn(), 0);
    EXPECT_EQ(screen.unknown(), "");
  }

  // Ends korvo with `end`, which it takes for a normal end unless `status`
  // says otherwise, and checks that only korvo's own lines are left.
  void expectErasedAfter(KorvoProcess& korvo, ScreenModel& screen, void (*end)(KorvoProcess&),
                         size_t columns = 80, int status = 0) {
    end(korvo);
    EXPECT_EQ(korvo.waitExit(5s), status);
    expectKorvosLinesOnly(korvo, screen, columns);
  }

  e2e::TempFolder folder;
  e2e::PulseServer server{folder};
  size_t fed_ = 0;
  std::string path_ = songPath();
  std::vector<std::string> own_ = {nowPlayingLine, songLine};  // korvo's lines above the display
};

/*
** Every frame until the song has looped: the display sits right below
** korvo's two lines; its line read and its time agree with the song's
** timeline (the time is whole seconds; the line read is at most a little
** away from it); the timeline moves on with the wall clock and with the
** sound recorded from the sink, which it neither leads nor trails by more
** than the recording's own delay; the pass counts up after the loop point;
** the two sounding channels and the mix show a level and the seven others
** none.
*/
TEST_F(KorvoDisplay, ShowsTheSongAsItIsHeardBelowKorvosLines) {
  e2e::MonitorRecorder recorder(server, folder.path("monitor.raw"));
  std::string error;
  ASSERT_TRUE(recorder.start(&error)) << error;
  auto korvo = start(80, environment());
  ASSERT_TRUE(korvo);
  ScreenModel screen(80, 24);
  // The sound server may take a moment before it plays: from the first line
  // on the song moves.
  waitForDisplay(*korvo, screen, [](auto&, const Status& s) { return s.line >= 1; });

  struct Seen {
    e2e::Clock::time_point when;
    int tick;
    double behindSound;  // the recording's place less the middle of the line shown, in seconds
  };
  std::vector<Seen> seen;
  int highestPass = 1;
  size_t frames = 0;
  size_t firstSound = 0;
  auto until = e2e::Clock::now() + 12s;
  while (e2e::Clock::now() < until && (highestPass < 2 || seen.size() < 40)) {
    std::this_thread::sleep_for(5ms);
    // A frame ends with the erase below its last line.
    std::string raw = korvo->output();
    size_t count = 0;
    for (size_t at = raw.find("\x1b[J"); at != std::string::npos; at = raw.find("\x1b[J", at + 1))
      ++count;
    if (count == frames) continue;
    frames = count;
    size_t recorded = recorder.samplesSoFar();
    auto now = e2e::Clock::now();
    follow(*korvo, screen);
    std::vector<std::string> lines = screen.lines();
    ASSERT_GE(lines.size(), 4u) << join(lines);
    EXPECT_EQ(lines[0], nowPlayingLine);
    EXPECT_EQ(lines[1], songLine);
    EXPECT_EQ(screen.cursorLine(), static_cast<int>(lines.size()))
        << "the cursor rests on the row below the display";
    Status s;
    ASSERT_TRUE(parseStatus(lines, 2, &s)) << join(lines);
    SCOPED_TRACE(lines[2]);
    EXPECT_EQ(s.length, 3);  // 193 ticks, the first one's wait included
    EXPECT_EQ(s.orders, 3);
    EXPECT_EQ(s.speed, 6);
    ASSERT_TRUE(s.order == 0 || s.order == 1);
    EXPECT_EQ(s.pattern, s.order == 0 ? 1 : 0);
    ASSERT_LT(s.line, linesPerPass);
    EXPECT_TRUE(s.pass == 1 || s.order == 1) << "a later pass starts at the loop point";
    int tick = tickOf(s.pass, s.order, s.line);
    double lineStart = (tick + 1) * tickSeconds;
    double lineEnd = lineStart + ticksPerLine * tickSeconds;
    EXPECT_LT(lineStart - 0.05, s.elapsed + 1.0) << "line read after the time shown";
    EXPECT_GT(lineEnd + 0.05, s.elapsed) << "line read before the time shown";
    if (!seen.empty()) {
      EXPECT_GE(tick, seen.back().tick) << "the song went back";
    }
    highestPass = std::max(highestPass, s.pass);

    // The first sound of the song is its first tick's note, one tick after
    // the start.
    if (firstSound == 0) {
      std::vector<int16_t> sound = recorder.samples(recorded);
      firstSound = static_cast<size_t>(
          std::find_if(sound.begin(), sound.end(), [](int16_t v) { return v != 0; }) -
          sound.begin());
      if (firstSound == sound.size()) firstSound = 0;
    }
    if (firstSound > 0) {
      double heard =
          (static_cast<double>(recorded) - static_cast<double>(firstSound)) / 44100 + tickSeconds;
      seen.push_back({now, tick, heard - (lineStart + lineEnd) / 2});
    }

    if (tick >= 2 * ticksPerLine) {
      std::vector<bool> sounding = parseMeters(lines[3]);
      ASSERT_EQ(sounding.size(), 10u) << lines[3];
      for (int m = 0; m < 10; ++m)
        EXPECT_EQ(sounding[static_cast<size_t>(m)], m == 0 || m == 2 || m == 9)
            << "meter " << m + 1 << " in " << lines[3];
    }
  }
  ASSERT_GE(seen.size(), 40u);
  double wall = std::chrono::duration<double>(seen.back().when - seen.front().when).count();
  double song = (seen.back().tick - seen.front().tick) * tickSeconds;
  EXPECT_NEAR(song, wall, 0.3) << "the song's time against the wall clock";
  // Within a line the place shown is uniform, so the mean is what the display
  // leads the recording by; the recorder's own delay makes a few tens of ms.
  double behind = 0;
  for (const Seen& frame : seen) behind += frame.behindSound;
  behind /= static_cast<double>(seen.size());
  std::printf("the display leads the recorded sound by %.0f ms on average over %zu frames\n",
              -1000 * behind, seen.size());
  EXPECT_NEAR(behind, 0.0, 0.09);
  EXPECT_GE(highestPass, 2) << "the song looped at 3.86 s";
  expectErasedAfter(*korvo, screen, [](KorvoProcess& k) { k.pressKey('x'); });
}

/*
** A register log: below korvo's lines (its title and the playing line) the
** time against the log's length and, once its loop has come round, the pass,
** and nothing of a module's place; the pass and the time agree at every
** frame and go up to pass 3; the two sounding channels and the mix show a
** level and the seven others none. A key erases it all.
*/
TEST_F(KorvoDisplay, ALogShowsItsTimeItsPassAndItsMeters) {
  playTheLog();
  auto korvo = start(80, environment());
  ASSERT_TRUE(korvo);
  ScreenModel screen(80, 24);
  Status last;
  auto until = e2e::Clock::now() + 12s;
  while (e2e::Clock::now() < until && last.pass < 3) {
    std::this_thread::sleep_for(20ms);
    follow(*korvo, screen);
    std::vector<std::string> lines = screen.lines();
    if (lines.size() < 3) continue;  // no frame yet
    ASSERT_EQ(lines.size(), 4u) << join(lines);
    EXPECT_EQ(lines[0], logTitleLine);
    EXPECT_EQ(lines[1], nowPlayingLine);
    Status s;
    ASSERT_TRUE(parseLogStatus(lines[2], &s)) << lines[2];
    EXPECT_EQ(s.length, 2);
    EXPECT_EQ(s.pass, s.elapsed >= 2 ? s.elapsed : 1) << lines[2];
    EXPECT_GE(s.elapsed, last.elapsed) << "the time went back";
    if (s.elapsed >= 1) {
      std::vector<bool> sounding = parseMeters(lines[3]);
      ASSERT_EQ(sounding.size(), 10u) << lines[3];
      for (int m = 0; m < 10; ++m)
        EXPECT_EQ(sounding[static_cast<size_t>(m)], m == 0 || m == 2 || m == 9)
            << "meter " << m + 1 << " in " << lines[3];
    }
    last = s;
  }
  EXPECT_EQ(last.pass, 3) << "the loop came round twice by 3 s";
  expectErasedAfter(*korvo, screen, [](KorvoProcess& k) { k.pressKey('x'); });
}

// SIGQUIT ends korvo as it ends any program (with a core dump where those
// are allowed: here they are not), but not before the display is erased.
TEST_F(KorvoDisplay, ErasedWhenKorvoEndsByAKeyOrASignal) {
  rlimit noCore{0, 0};
  ASSERT_EQ(setrlimit(RLIMIT_CORE, &noCore), 0);
  struct Case {
    const char* what;
    void (*end)(KorvoProcess&);
    int status;
  } cases[] = {
      {"a key", [](KorvoProcess& k) { k.pressKey(' '); }, 0},
      {"SIGINT", [](KorvoProcess& k) { k.sendSignal(SIGINT); }, 128 + SIGINT},
      {"SIGTERM", [](KorvoProcess& k) { k.sendSignal(SIGTERM); }, 128 + SIGTERM},
      {"SIGHUP", [](KorvoProcess& k) { k.sendSignal(SIGHUP); }, 128 + SIGHUP},
      {"SIGQUIT", [](KorvoProcess& k) { k.sendSignal(SIGQUIT); }, 128 + SIGQUIT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fed_ = 0;
    auto korvo = start(80, environment());
    ASSERT_TRUE(korvo);
    ScreenModel screen(80, 24);
    waitForDisplay(*korvo, screen, [](auto&, const Status& s) { return s.line >= 2; });
    expectErasedAfter(*korvo, screen, c.end, 80, c.status);
  }
}

/*
** As a job of a shell: stopped with Ctrl-Z, korvo erases the display first,
** so that what the shell writes next goes right below korvo's lines; brought
** back with `fg` it draws again where the cursor is, until a key ends it.
*/
TEST_F(KorvoDisplay, ErasedWhileStoppedAndDrawnAgainInTheForeground) {
  auto korvo = start(80, environment(), e2e::Job::Foreground);
  ASSERT_TRUE(korvo);
  ScreenModel screen(80, 24);
  waitForDisplay(*korvo, screen, [](auto&, const Status& s) { return s.line >= 2; });
  korvo->typeKey("\x1a");  // the terminal's suspend character
  auto deadline = e2e::Clock::now() + 5s;
  while (korvo->stoppedBy() == 0 && e2e::Clock::now() < deadline) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(korvo->stoppedBy(), SIGTSTP);
  std::this_thread::sleep_for(300ms);  // time for a frame, were one still drawn
  expectKorvosLinesOnly(*korvo, screen);
  ASSERT_TRUE(korvo->bringToForeground());
  waitForDisplay(*korvo, screen, [](auto&, const Status& s) { return s.line >= 4; });
  expectErasedAfter(*korvo, screen, [](KorvoProcess& k) { k.pressKey('x'); });
}

/*
** A narrow terminal gets the short forms; each resize is followed at once.
** The screen model cuts the lines a shrink leaves too long, as xterm does,
** and korvo is told that it runs in xterm (a terminal that wraps lines anew
** is the tmux case below).
*/
TEST_F(KorvoDisplay, FitsANarrowTerminalAndFollowsAResize) {
  auto korvo = start(40, environment({{"XTERM_VERSION", "XTerm(379)"}}));
  ASSERT_TRUE(korvo);
  ScreenModel screen(40, 24);
  auto fits = [](size_t columns) {
    return [columns](const std::vector<std::string>& lines, const Status&) {
      for (const std::string& line : lines)
        if (line.size() >= columns) return false;
      return true;
    };
  };
  auto lines = waitForDisplay(*korvo, screen, fits(40));
  ASSERT_EQ(lines.size(), 4u);
  Status narrow;
  EXPECT_TRUE(parseShort(words(lines[2]), &narrow) && narrow.length == 3) << lines[2];
  EXPECT_EQ(parseMeters(lines[3]).size(), 10u) << lines[3];

  struct Step {
    int columns;
    size_t lines;
  } steps[] = {{100, 4}, {24, 5}, {60, 4}};
  for (const Step& step : steps) {
    SCOPED_TRACE(step.columns);
    follow(*korvo, screen);
    ASSERT_TRUE(korvo->resizeTerminal(step.columns, 24));
    screen.resize(step.columns, 24);
    auto wide = [step](const std::vector<std::string>& all, const Status&) {
      bool longest = false;
      for (size_t i = 2; i < all.size(); ++i) {
        if (all[i].size() + 1 >= static_cast<size_t>(step.columns)) return false;
        // The widest line of each form nearly fills its terminal.
        longest |= all[i].size() + 24 > static_cast<size_t>(step.columns);
      }
      return all.size() == step.lines && longest;
    };
    lines = waitForDisplay(*korvo, screen, wide);
    ASSERT_EQ(lines.size(), step.lines);
    EXPECT_EQ(parseMeters(lines.back()).size(), 10u) << lines.back();
  }
  expectErasedAfter(
      *korvo, screen, [](KorvoProcess& k) { k.pressKey('q'); }, 24);
}

/*
** The style follows the environment: colours by default, none with NO_COLOR;
** with TERM=dumb no escape sequence at all, one line redrawn in place and
** blanked at the end. Each way the screen ends with korvo's lines only.
*/
TEST_F(KorvoDisplay, ColourAndCursorMovementAsTheEnvironmentAllows) {
  struct Case {
    const char* what;
    e2e::Environment changes;
    bool colour;
    bool escapes;
  } cases[] = {
      {"colour", {{"NO_COLOR", ""}}, true, true},
      {"NO_COLOR", {{"NO_COLOR", "1"}}, false, true},
      {"TERM=dumb", {{"NO_COLOR", ""}, {"TERM", "dumb"}}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fed_ = 0;
    auto korvo = start(100, environment(c.changes));
    ASSERT_TRUE(korvo);
    ScreenModel screen(100, 24);
    auto deadline = e2e::Clock::now() + 5s;
    while (e2e::Clock::now() < deadline) {
      follow(*korvo, screen);
      std::vector<std::string> lines = screen.lines();
      Status s;
      if (lines.size() >= 3 && parseStatus({lines[2].substr(0, lines[2].find("  1"))}, 0, &s) &&
          s.line >= 3)
        break;
      std::this_thread::sleep_for(10ms);
    }
    std::string raw = korvo->output();
    EXPECT_EQ(raw.find("\x1b[3") != std::string::npos, c.colour);
    EXPECT_EQ(raw.find('\x1b') != std::string::npos, c.escapes);
    if (!c.escapes) {
      EXPECT_EQ(screen.lines().size(), 3u) << join(screen.lines());
    }
    expectErasedAfter(
        *korvo, screen, [](KorvoProcess& k) { k.pressKey('q'); }, 100);
  }
}

/*
** In tmux, which wraps lines anew when its window narrows, as the desktop
** terminals do: the window shrinks from 100 to 40 columns a step of one to
** three columns at a time while the song plays, each step given the time
** for tmux to tell korvo the size and for a frame. A display that moved
** after rows it did not count, or left a row's erased tail to be wrapped as
** text, leaves copies of itself behind in the history; here, after a key,
** the pane holds korvo's own lines and the shell's next line, nothing more.
*/
TEST_F(KorvoDisplay, ShrinkingInSmallStepsUnderTmuxLeavesKorvosLinesOnly) {
  Tmux tmux(folder.path("tmux.socket"));
  ASSERT_TRUE(tmux.run({"-V"})) << "tmux is missing: scripts/deps.sh installs it";
  // korvo as the pane's program, in the sound server's environment; the
  // shell's line after it tells that it has ended.
  std::string launcher = folder.path("korvo-in-tmux.sh");
  std::string script;
  e2e::Environment env = environment();
  env.erase("TERM");  // tmux's own
  env.erase("TMUX");  // tmux sets it
  env.emplace("LSAN_OPTIONS", e2e::leakCheckOptions(e2e::lsanSuppressions));
  for (const auto& [name, value] : env)
    script +=
        value.empty() ? "unset " + name + "\n" : "export " + name + "=" + shellQuoted(value) + "\n";
  script += shellQuoted(e2e::korvoBinary) + " " + shellQuoted(songPath()) +
            "\necho \"korvo ended $?\"\nexec sleep 120\n";
  e2e::writeFile(launcher, std::vector<uint8_t>(script.begin(), script.end()));

  // The private sound server now and then turns a new client away: then the
  // session is started again, twice at most.
  auto shows = [&tmux](const std::string& text) {
    for (const std::string& line : tmux.history())
      if (line.find(text) != std::string::npos) return true;
    return false;
  };
  bool playing = false;
  for (int attempt = 0; attempt < 3 && !playing; ++attempt) {
    tmux.run({"kill-session", "-t", "korvo"});
    ASSERT_TRUE(tmux.run({"new-session", "-d", "-s", "korvo", "-x", "100", "-y", "24",
                          "sh " + shellQuoted(launcher)}));
    auto deadline = e2e::Clock::now() + 10s;
    while (e2e::Clock::now() < deadline && !shows("speed") && !shows(": no sound device ("))
      std::this_thread::sleep_for(20ms);
    playing = shows("speed") && !shows(": no sound device (");
  }
  ASSERT_TRUE(playing) << "korvo did not play in tmux";

  const int steps[] = {1, 2, 3};
  int columns = 100;
  for (int i = 0; columns > 40; ++i) {
    columns = std::max(40, columns - steps[i % 3]);
    ASSERT_TRUE(tmux.run({"resize-window", "-t", "korvo", "-x", std::to_string(columns)}));
    std::this_thread::sleep_for(400ms);
  }
  ASSERT_TRUE(tmux.run({"send-keys", "-t", "korvo", "q"}));
  auto deadline = e2e::Clock::now() + 5s;
  while (e2e::Clock::now() < deadline && !shows("korvo ended")) std::this_thread::sleep_for(20ms);
  std::vector<std::string> expected{nowPlayingLine, songLine, "korvo ended 0"};
  std::vector<std::string> lines = tmux.history();
  EXPECT_EQ(lines, expected) << join(lines);
}

// With standard output a pipe there is no display: korvo's output is its
// lines and nothing else, however the environment is set.
TEST_F(KorvoDisplay, NoneWhenStandardOutputIsAPipe) {
  KorvoProcess korvo(
      {{songPath()}, environment({{"NO_COLOR", ""}, {"LANG", "C.UTF-8"}}), Input::Pipe});
  std::string error;
  ASSERT_TRUE(korvo.start(&error)) << error;
  ASSERT_TRUE(korvo.waitForOutput(songLine, 10s)) << korvo.output();
  std::this_thread::sleep_for(700ms);
  korvo.pressKey();
  EXPECT_EQ(korvo.waitExit(5s), 0);
  EXPECT_EQ(korvo.output(), std::string(nowPlayingLine) + "\n" + songLine + " \n");
}

}  // namespace
