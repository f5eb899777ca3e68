// Any bytes through the public API (modules and VGM logs, plain or
// gzip-compressed, alike): opened from memory and, when they open,
// rendered in uneven calls with a write hook, seeked forwards and
// backwards, given repeat counts, asked for their facts and instruments and
// opened again. Every seek must land on
// the samples of an uninterrupted render, two opens of the same bytes must
// give the same samples, and every result must keep the API's promises
// (never more samples than asked, positions that add up).
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "korvo.h"

namespace {

void require(bool holds) {
  if (!holds) __builtin_trap();
}

// A small, fixed sequence of choices drawn from the bytes themselves, so
// that every input has its own mix of calls and stays reproducible.
struct Choices {
  uint64_t state;
  explicit Choices(const uint8_t* data, size_t size) : state(0x9E3779B97F4A7C15ull ^ size) {
    for (size_t i = 0; i < size; i += 61) state = (state ^ data[i]) * 0x100000001B3ull;
  }
  uint32_t next(uint32_t bound) {
    state ^= state >> 29;
    state *= 0xBF58476D1CE4E5B9ull;
    state ^= state >> 32;
    return static_cast<uint32_t>(state % bound);
  }
};

// Few samples, so that an input costs little under the sanitizers; the
// checkpoints' spacing and thinning are the library tests' part.
constexpr size_t firstSamples = 2000;
constexpr uint32_t seekRange = 16000;
constexpr uint32_t renderMost = 3000;
constexpr size_t sliceSamples = 200;

// The samples rendered right after a seek, to compare with a continuous
// render at the same repeat count at the end.
struct Slice {
  int64_t at;
  int repeat;
  std::vector<int16_t> samples;
};

// The first `count` samples of the bytes, opened again and played at
// `repeat` without a seek.
std::vector<int16_t> continuous(const uint8_t* data, size_t size, int repeat, size_t count) {
  korvo_song* song = nullptr;
  require(korvo_open_memory(data, size, &song, nullptr, 0) == KORVO_OK);
  require(korvo_set_repeat(song, repeat) == KORVO_OK);
  std::vector<int16_t> samples(count);
  samples.resize(korvo_render(song, samples.data(), count));
  korvo_close(song);
  return samples;
}

// The write hook's promises: registers and values are bytes, and positions
// never go back while the song renders on (a seek sets where they resume).
struct HookCheck {
  int64_t least = 0;
};
void checkWrite(void* context, int64_t position, int reg, int value) {
  auto* check = static_cast<HookCheck*>(context);
  require(position >= check->least && reg >= 0 && reg <= 255 && value >= 0 && value <= 255);
  check->least = position;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  char error[128];
  korvo_song* song = nullptr;
  int status = korvo_open_memory(data, size, &song, error, sizeof error);
  require(std::memchr(error, 0, sizeof error) != nullptr);
  if (status != KORVO_OK) {
    require(song == nullptr && status < 0);
    return 0;
  }
  Choices choose(data, size);
  HookCheck hook;
  require(korvo_set_write_hook(song, checkWrite, &hook) == KORVO_OK);
  std::vector<int16_t> first(firstSamples), buffer(renderMost);
  size_t firstGot = korvo_render(song, first.data(), first.size());
  require(firstGot <= first.size());

  korvo_info info;
  require(korvo_get_info(song, &info) == KORVO_OK && info.title != nullptr);
  for (int number = 1; number <= 31; ++number) {
    korvo_instrument instrument;
    require(korvo_get_instrument(song, number, &instrument) == KORVO_OK);
    require(instrument.defined == 0 || instrument.defined == 1);
    require(instrument.carrier.multiple_x2 >= 1 || !instrument.defined);
  }
  std::vector<Slice> slices;
  for (int step = 0; step < 6; ++step) {
    switch (choose.next(4)) {
      case 0: {
        int repeat = static_cast<int>(choose.next(5)) - 1;
        require(korvo_set_repeat(song, repeat) == KORVO_OK);
        require(korvo_get_repeat(song) == repeat);
        break;
      }
      case 1: {
        int64_t target = choose.next(seekRange);
        require(korvo_seek(song, target) == KORVO_OK);
        int64_t duration = korvo_duration(song);
        int64_t at = duration >= 0 && target > duration ? duration : target;
        require(korvo_position(song) == at);
        hook.least = at;
        Slice slice{at, korvo_get_repeat(song), std::vector<int16_t>(sliceSamples)};
        slice.samples.resize(korvo_render(song, slice.samples.data(), sliceSamples));
        slices.push_back(std::move(slice));
        break;
      }
      default: {
        size_t count = 1 + choose.next(renderMost);
        int64_t before = korvo_position(song);
        size_t got = korvo_render(song, buffer.data(), count);
        require(got <= count && korvo_position(song) == before + static_cast<int64_t>(got));
        break;
      }
    }
  }

  // The same bytes again, played without a seek: the same samples from the
  // start, and at every place a seek went to, at the repeat count in force
  // then. (A module's count moves only its end; a log's can change what
  // follows its commands' end, so each count is compared with its own.)
  std::vector<int16_t> once = continuous(data, size, 0, firstSamples);
  require(once.size() == firstGot && std::equal(once.begin(), once.end(), first.begin()));
  for (int repeat = -1; repeat <= 3; ++repeat) {
    size_t reach = 0;
    for (const Slice& slice : slices)
      if (slice.repeat == repeat)
        reach = std::max(reach, static_cast<size_t>(slice.at) + slice.samples.size());
    if (reach == 0) continue;
    std::vector<int16_t> whole = continuous(data, size, repeat, reach);
    for (const Slice& slice : slices) {
      if (slice.repeat != repeat) continue;
      require(static_cast<size_t>(slice.at) + slice.samples.size() <= whole.size());
      require(std::equal(slice.samples.begin(), slice.samples.end(), whole.begin() + slice.at));
    }
  }
  korvo_close(song);
  return 0;
}
