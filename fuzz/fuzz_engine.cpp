// The song engine's seeks and repeats under a script the fuzzer writes: the
// input's first scriptBytes bytes are a list of steps (render, seek to a
// place that matters, change the repeat count, play on), the rest is a
// module or a log. The checkpoints are spaced a few hundred samples apart
// and few of them are kept, so that their thinning happens within a short
// render. Every result must keep the API's promises, and every run of
// samples rendered after a seek must equal an uninterrupted render from the
// start at the same settings.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "checkpoint_spacing.h"
#include "korvo.h"

namespace {

void require(bool holds) {
  if (!holds) __builtin_trap();
}

constexpr size_t scriptBytes = 12;
// The farthest any step renders or seeks: what an input may cost.
constexpr int64_t reachLimit = 24000;
constexpr size_t renderMost = 1 + 31 * 3 * 19;  // the longest render step

// The settings that what a song renders depends on.
struct Settings {
  int repeat = 0;
  bool playOn = false;
  bool operator==(const Settings&) const = default;
};

// Samples rendered at a known place, to be compared with an uninterrupted
// render at the same settings.
struct Run {
  int64_t at;
  Settings settings;
  std::vector<int16_t> samples;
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

// The first `count` samples of a fresh song at `settings`, rendered in one go.
std::vector<int16_t> uninterrupted(const uint8_t* file, size_t size, const Settings& settings,
                                   size_t count) {
  korvo_song* song = nullptr;
  require(korvo_open_memory(file, size, &song, nullptr, 0) == KORVO_OK);
  require(korvo_set_repeat(song, settings.repeat) == KORVO_OK);
  require(korvo_set_play_on(song, settings.playOn) == KORVO_OK);
  std::vector<int16_t> samples(count);
  samples.resize(korvo_render(song, samples.data(), count));
  korvo_close(song);
  return samples;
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
  // After a change of settings the samples that follow are compared only
  // once a seek has put the song on the new settings' own course.
  bool onCourse = true;
  std::vector<Run> runs;
  std::vector<int16_t> buffer(renderMost);
  for (size_t i = 1; i < scriptBytes; ++i) {
    int step = script[i] >> 5, arg = script[i] & 31;
    switch (step) {
      case 0:
      case 1:
      case 2: {  // render
        size_t count = 1 + static_cast<size_t>(arg) * (step + 1) * 19;
        int64_t before = korvo_position(song);
        if (before + static_cast<int64_t>(count) > reachLimit) break;
        size_t got = korvo_render(song, buffer.data(), count);
        int64_t duration = korvo_duration(song);
        require(got <= count && korvo_position(song) == before + static_cast<int64_t>(got));
        if (!settings.playOn && duration >= 0)
          require(got == static_cast<size_t>(
                             std::max<int64_t>(0, std::min<int64_t>(count, duration - before))));
        else
          require(got == count);
        if (onCourse && got > 0)
          runs.push_back(
              {before, settings, std::vector<int16_t>(buffer.begin(), buffer.begin() + got)});
        break;
      }
      case 3:
      case 4: {  // seek
        int64_t to = target(song, (step - 3) * 2 + (arg & 1), arg);
        require(korvo_seek(song, to) == KORVO_OK);
        int64_t duration = korvo_duration(song);
        int64_t at = !settings.playOn && duration >= 0 && to > duration ? duration : to;
        require(korvo_position(song) == at);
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
      default:
        // Left for the channel masks and stereo placement: a step of their
        // own belongs here once the engine has them.
        break;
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
      if (run.settings == s)
        reach = std::max(reach, static_cast<size_t>(run.at) + run.samples.size());
    std::vector<int16_t> whole = uninterrupted(file, fileSize, s, reach);
    for (const Run& run : runs) {
      if (!(run.settings == s)) continue;
      require(static_cast<size_t>(run.at) + run.samples.size() <= whole.size());
      require(std::equal(run.samples.begin(), run.samples.end(), whole.begin() + run.at));
    }
  }
  return 0;
}
