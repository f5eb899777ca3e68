// The song engine's seeks and repeats under a script the fuzzer writes: the
// input's first scriptBytes bytes are a list of steps (render, seek to a
// place that matters, change the repeat count, play on, and the channel
// calls: the mask, pans, the width and which output the renders give), the
// rest is a module or a log. The checkpoints are spaced a few hundred
// samples apart and few of them are kept, so that their thinning happens
// within a short render. Every result must keep the API's promises, and
// every run of values rendered (mono, stereo, stems, metered mono or stereo, at any
// channel settings) must be what the channel model makes of an
// uninterrupted render of all nine stems at the same repeat settings: the
// channel settings never change the song's course, a seek keeps them, and
// after a seek the song is on its course.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "channel_model.h"
#include "checkpoint_spacing.h"
#include "korvo.h"

namespace {

using channel_model::Output;
using channel_model::require;

constexpr size_t scriptBytes = 12;
// The farthest any step renders or seeks: what an input may cost.
constexpr int64_t reachLimit = 24000;

// The settings that what a song renders depends on.
struct Settings {
  int repeat = 0;
  bool playOn = false;
  bool operator==(const Settings&) const = default;
};

// Values rendered at a known place, to be compared with the model of an
// uninterrupted render at the same settings.
struct Run {
  int64_t at;
  size_t count;
  Settings settings;
  channel_model::Settings channels;
  Output output;
  std::vector<int32_t> values;
};

korvo_song* open(const uint8_t* file, size_t size, uint8_t spacing) {
  korvo_song* song = nullptr;
  if (korvo_open_memory(file, size, &song, nullptr, 0) != KORVO_OK) return nullptr;
  // 64..8192 samples apart, 2..8 kept: the spacing doubles within a render
  // of a few thousand samples. (A log keeps its own spacing.)
  int64_t interval = int64_t{64} << (spacing & 7);
  size_t limit = 2 + 2 * ((spacing >> 3) & 3);
  (void)spaceCheckpoints(song, interval, limit);
  return song;
}

// A fresh song at `settings`.
korvo_song* fresh(const uint8_t* file, size_t size, const Settings& settings) {
  korvo_song* song = nullptr;
  require(korvo_open_memory(file, size, &song, nullptr, 0) == KORVO_OK);
  require(korvo_set_repeat(song, settings.repeat) == KORVO_OK);
  require(korvo_set_play_on(song, settings.playOn) == KORVO_OK);
  return song;
}

// The first `count` samples' stems of a fresh song at `settings`, rendered
// in one go (and checked against a mono render of another).
std::vector<int32_t> uninterrupted(const uint8_t* file, size_t size, const Settings& settings,
                                   size_t count) {
  korvo_song* stems = fresh(file, size, settings);
  korvo_song* mono = fresh(file, size, settings);
  std::vector<int32_t> all = channel_model::reference(stems, mono, count);
  korvo_close(mono);
  korvo_close(stems);
  return all;
}

// A channel step: `arg`'s low two bits say which call, its other three (and
// for the setters the script's next byte, `value`) what it is given. Values
// out of range are refused and must change nothing.
void channelStep(korvo_song* song, channel_model::Settings* channels, Output* output, int arg,
                 int value) {
  static constexpr int ninthOrNone[4] = {8, 8, 9, -1};
  int which = arg & 3, sub = arg >> 2;
  switch (which) {
    case 0:  // the output the renders give from now on
      *output = static_cast<Output>(sub % channel_model::outputKinds);
      break;
    case 1:  // the mask; bits above bit 8 for sub 6 and 7
      channel_model::setMask(
          song, channels,
          static_cast<unsigned>(value) | (sub & 1u) << 8 | (sub >= 6 ? 1u << (sub + 3) : 0u));
      break;
    case 2:  // a pan of channels 0..7, -100..155
      channel_model::setPan(song, channels, sub, value - 100);
      break;
    default:  // the width (0..100, or 0..255 for sub 2 and 3), or channel 8's pan, or a
              // channel that is not there
      if (sub < 4)
        channel_model::setWidth(song, channels, sub < 2 ? value % 101 : value);
      else
        channel_model::setPan(song, channels, ninthOrNone[sub - 4], value - 100);
      break;
  }
}

// A seek target from a step's argument 0..31: a place that matters for
// the song (its start, its loop point, its end, a place already rendered,
// one far ahead), kept within reach.
int64_t target(korvo_song* song, int kind, int arg) {
  int64_t position = korvo_position(song);
  int64_t duration = korvo_duration(song);
  int64_t loop = korvo_loop_start(song);
  int64_t at = 0;
  switch (kind) {
    case 0:
      at = int64_t{arg} * 733;
      break;
    case 1:
      at = position - int64_t{arg} * 97;
      break;
    case 2:
      at = (loop >= 0 ? loop : position) + arg - 16;
      break;
    default:
      at = (duration >= 0 ? duration : position) + arg - 24;
      break;
  }
  return std::clamp<int64_t>(at, 0, reachLimit);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < scriptBytes) return 0;
  const uint8_t* script = data;
  const uint8_t* file = data + scriptBytes;
  size_t fileSize = size - scriptBytes;
  korvo_song* song = open(file, fileSize, script[0]);
  if (song == nullptr) return 0;

  Settings settings;
  channel_model::Settings channels = channel_model::opened(song);
  Output output = Output::mono;
  // After a change of settings the samples that follow are compared only
  // once a seek has put the song on the new settings' own course.
  bool onCourse = true;
  std::vector<Run> runs;
  std::vector<int32_t> values;
  for (size_t i = 1; i < scriptBytes; ++i) {
    int step = script[i] >> 5, arg = script[i] & 31;
    switch (step) {
      case 0:
      case 1:
      case 2: {  // render
        size_t count = 1 + static_cast<size_t>(arg) * (step + 1) * 19;
        int64_t before = korvo_position(song);
        if (before + static_cast<int64_t>(count) > reachLimit) break;
        size_t got = channel_model::render(song, output, count, &values);
        int64_t duration = korvo_duration(song);
        require(got <= count && korvo_position(song) == before + static_cast<int64_t>(got));
        if (!settings.playOn && duration >= 0)
          require(got == static_cast<size_t>(
                             std::max<int64_t>(0, std::min<int64_t>(count, duration - before))));
        else
          require(got == count);
        if (onCourse && got > 0) runs.push_back({before, got, settings, channels, output, values});
        break;
      }
      case 3:
      case 4: {  // seek
        int64_t to = target(song, (step - 3) * 2 + (arg & 1), arg);
        require(korvo_seek(song, to) == KORVO_OK);
        int64_t duration = korvo_duration(song);
        int64_t at = !settings.playOn && duration >= 0 && to > duration ? duration : to;
        require(korvo_position(song) == at);
        channel_model::holds(song, channels);
        onCourse = true;
        break;
      }
      case 5: {  // repeat count
        int repeat = arg % 5 - 1;
        require(korvo_set_repeat(song, repeat) == KORVO_OK && korvo_get_repeat(song) == repeat);
        int64_t duration = korvo_duration(song);
        require(repeat >= 0 ? duration >= 0 : duration == -1 || korvo_loop_start(song) < 0);
        onCourse = onCourse && settings.repeat == repeat;
        settings.repeat = repeat;
        break;
      }
      case 6: {  // play on
        bool playOn = arg & 1;
        require(korvo_set_play_on(song, playOn) == KORVO_OK);
        onCourse = onCourse && settings.playOn == playOn;
        settings.playOn = playOn;
        break;
      }
      default: {  // a channel call; the setters take the next byte
        int value = (arg & 3) != 0 && i + 1 < scriptBytes ? script[++i] : 0;
        channelStep(song, &channels, &output, arg, value);
        break;
      }
    }
  }
  korvo_close(song);

  // Each set of settings met: one uninterrupted render as far as its runs
  // reach, which each run must match.
  std::vector<Settings> seen;
  for (const Run& run : runs)
    if (std::find(seen.begin(), seen.end(), run.settings) == seen.end())
      seen.push_back(run.settings);
  for (const Settings& s : seen) {
    size_t reach = 0;
    for (const Run& run : runs)
      if (run.settings == s) reach = std::max(reach, static_cast<size_t>(run.at) + run.count);
    std::vector<int32_t> all = uninterrupted(file, fileSize, s, reach);
    for (const Run& run : runs) {
      if (!(run.settings == s)) continue;
      require(static_cast<size_t>(run.at) + run.count <= all.size() / channel_model::channels);
      require(run.values == channel_model::expected(run.output, run.channels, all,
                                                    static_cast<size_t>(run.at), run.count));
    }
  }
  return 0;
}
