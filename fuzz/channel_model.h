// The channel calls as korvo.h states them, worked out here from every
// channel's part alone: a render of any output kind at any mask, pans and
// width must equal what this model makes of an uninterrupted render of all
// nine stems at the same place. The engine harness uses it.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "korvo.h"

namespace channel_model {

inline void require(bool holds) {
  if (!holds) __builtin_trap();
}

constexpr int channels = KORVO_CHANNELS;
constexpr int32_t partMost = 16336;  // a channel's part lies within +-partMost

struct Settings {
  unsigned mask = KORVO_ALL_CHANNELS;
  int pans[channels] = {};
  int width = KORVO_WIDTH_FULL;
};

// What a render call gives: mono samples, stereo frames (L R), stems (nine
// a sample), or mono samples or stereo frames with every channel's peak
// after them.
enum class Output : uint8_t { mono, stereo, stems, metered, stereoMetered };
constexpr int outputKinds = 5;

inline int32_t clip16(int64_t value) {
  return static_cast<int32_t>(std::clamp<int64_t>(value, INT16_MIN, INT16_MAX));
}

// floor(x / 256) for any sign.
inline int64_t floorDiv256(int64_t x) { return x >= 0 ? x / 256 : -((-x + 255) / 256); }

// The chip's pan: round(pan * width * 256 / 10000), never on a half.
inline int chipPan(int pan, int width) {
  return static_cast<int>(std::lround(static_cast<double>(pan * width * 256) / 10000.0));
}

// The values a render of `count` samples at `at` of `all` (an uninterrupted
// render of every channel's stems, nine a sample) must give.
inline std::vector<int32_t> expected(Output output, const Settings& s,
                                     const std::vector<int32_t>& all, size_t at, size_t count) {
  std::vector<int32_t> values;
  uint16_t peaks[channels] = {};
  auto heard = [&](int c) { return (s.mask >> c & 1u) != 0; };
  for (size_t n = at; n < at + count; ++n) {
    const int32_t* part = &all[channels * n];
    int64_t sum = 0, left = 0, right = 0;
    for (int c = 0; c < channels; ++c) {
      peaks[c] = std::max<uint16_t>(peaks[c], static_cast<uint16_t>(std::abs(part[c])));
      if (!heard(c)) continue;
      int p = chipPan(s.pans[c], s.width);
      sum += part[c];
      left += int64_t{part[c]} * (256 - std::max(p, 0));
      right += int64_t{part[c]} * (256 + std::min(p, 0));
    }
    switch (output) {
      case Output::mono:
      case Output::metered:
        values.push_back(clip16(sum));
        break;
      case Output::stereo:
      case Output::stereoMetered:
        values.push_back(clip16(floorDiv256(left + 128)));
        values.push_back(clip16(floorDiv256(right + 128)));
        break;
      case Output::stems:
        for (int c = 0; c < channels; ++c) values.push_back(heard(c) ? part[c] : 0);
        break;
    }
  }
  if (output == Output::metered || output == Output::stereoMetered)
    values.insert(values.end(), peaks, peaks + channels);
  return values;
}

// Renders up to `count` samples as `output`; returns how many samples and
// leaves their values in `values` (as expected() lays them out).
inline size_t render(korvo_song* song, Output output, size_t count, std::vector<int32_t>* values) {
  values->clear();
  size_t got = 0;
  switch (output) {
    case Output::mono:
    case Output::metered: {
      std::vector<int16_t> samples(count);
      uint16_t peaks[channels] = {};
      got = output == Output::mono ? korvo_render(song, samples.data(), count)
                                   : korvo_render_metered(song, samples.data(), count, peaks);
      values->assign(samples.begin(), samples.begin() + static_cast<long>(std::min(got, count)));
      if (output == Output::metered) values->insert(values->end(), peaks, peaks + channels);
      break;
    }
    case Output::stereo:
    case Output::stereoMetered: {
      std::vector<int16_t> frames(2 * count);
      uint16_t peaks[channels] = {};
      got = output == Output::stereo
                ? korvo_render_stereo(song, frames.data(), count)
                : korvo_render_stereo_metered(song, frames.data(), count, peaks);
      values->assign(frames.begin(), frames.begin() + static_cast<long>(2 * std::min(got, count)));
      if (output == Output::stereoMetered) values->insert(values->end(), peaks, peaks + channels);
      break;
    }
    case Output::stems: {
      values->resize(channels * count);
      got = korvo_render_stems(song, values->data(), count);
      values->resize(channels * std::min(got, count));
      break;
    }
  }
  require(got <= count);
  return got;
}

// The channel settings as the song reports them; a song opens with every
// channel heard, at full width, and the default spread: melodic channels
// alternately 40 left and right from channel 0, channel 8 centred, or in a
// log that plays the rhythm section the drums near the centre.
inline Settings opened(const korvo_song* song) {
  Settings s;
  require(korvo_get_channel_mask(song) == static_cast<int>(KORVO_ALL_CHANNELS));
  require(korvo_get_stereo_width(song) == KORVO_WIDTH_FULL);
  for (int c = 0; c < channels; ++c) require(korvo_get_pan(song, c, &s.pans[c]) == KORVO_OK);
  for (int c = 0; c < 6; ++c) require(s.pans[c] == (c % 2 == 0 ? -40 : 40));
  bool melodic = s.pans[6] == -40 && s.pans[7] == 40 && s.pans[8] == 0;
  bool drums = s.pans[6] == 0 && s.pans[7] == -15 && s.pans[8] == 15;
  korvo_info info;
  require(korvo_get_info(song, &info) == KORVO_OK);
  require(melodic || (drums && info.format != KORVO_FORMAT_KOB));
  return s;
}

// The song's settings must be `s`: after a seek, a refused call, any step.
inline void holds(const korvo_song* song, const Settings& s) {
  require(korvo_get_channel_mask(song) == static_cast<int>(s.mask));
  require(korvo_get_stereo_width(song) == s.width);
  for (int c = 0; c < channels; ++c) {
    int pan = 1000;
    require(korvo_get_pan(song, c, &pan) == KORVO_OK && pan == s.pans[c]);
  }
}

// Each setter with any value: in range it takes the value, else it answers
// KORVO_ERROR_ARGUMENT and changes nothing.
inline void setMask(korvo_song* song, Settings* s, unsigned mask) {
  bool valid = mask <= KORVO_ALL_CHANNELS;
  require(korvo_set_channel_mask(song, mask) == (valid ? KORVO_OK : KORVO_ERROR_ARGUMENT));
  if (valid) s->mask = mask;
  holds(song, *s);
}

inline void setPan(korvo_song* song, Settings* s, int channel, int pan) {
  bool valid =
      channel >= 0 && channel < channels && pan >= KORVO_PAN_LEFT && pan <= KORVO_PAN_RIGHT;
  require(korvo_set_pan(song, channel, pan) == (valid ? KORVO_OK : KORVO_ERROR_ARGUMENT));
  if (valid) s->pans[channel] = pan;
  holds(song, *s);
}

inline void setWidth(korvo_song* song, Settings* s, int width) {
  bool valid = width >= 0 && width <= KORVO_WIDTH_FULL;
  require(korvo_set_stereo_width(song, width) == (valid ? KORVO_OK : KORVO_ERROR_ARGUMENT));
  if (valid) s->width = width;
  holds(song, *s);
}

// An uninterrupted render of all nine stems, from a song just opened: each
// part within its bound, and their sum clipped is the mono output of a
// second open (with every channel heard, the chip's own output).
inline std::vector<int32_t> reference(korvo_song* stemsSong, korvo_song* monoSong, size_t count) {
  std::vector<int32_t> all(channels * count);
  size_t got = korvo_render_stems(stemsSong, all.data(), count);
  all.resize(channels * got);
  std::vector<int16_t> mono(count);
  require(korvo_render(monoSong, mono.data(), count) == got);
  for (size_t n = 0; n < got; ++n) {
    int64_t sum = 0;
    for (int c = 0; c < channels; ++c) {
      int32_t part = all[channels * n + c];
      require(part >= -partMost && part <= partMost);
      sum += part;
    }
    require(mono[n] == clip16(sum));
  }
  return all;
}

}  // namespace channel_model
