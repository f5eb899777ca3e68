// Any bytes through the public API (modules and VGM logs, plain or
// gzip-compressed, alike): opened from memory and, when they open,
// rendered in uneven calls, seeked forwards and backwards, given repeat
// counts, asked for their facts and opened again. Two opens of the same
// bytes must give the same samples, and every result must keep the API's
// promises (never more samples than asked, positions that add up).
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

constexpr size_t firstSamples = 3000;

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
  std::vector<int16_t> first(firstSamples), buffer(6000);
  size_t firstGot = korvo_render(song, first.data(), first.size());
  require(firstGot <= first.size());

  korvo_info info;
  require(korvo_get_info(song, &info) == KORVO_OK && info.title != nullptr);
  for (int step = 0; step < 6; ++step) {
    switch (choose.next(4)) {
      case 0: {
        int repeat = static_cast<int>(choose.next(5)) - 1;
        require(korvo_set_repeat(song, repeat) == KORVO_OK);
        require(korvo_get_repeat(song) == repeat);
        break;
      }
      case 1: {
        int64_t target = choose.next(120000);
        require(korvo_seek(song, target) == KORVO_OK);
        int64_t duration = korvo_duration(song);
        require(korvo_position(song) == (duration >= 0 && target > duration ? duration : target));
        break;
      }
      default: {
        size_t count = 1 + choose.next(static_cast<uint32_t>(buffer.size()));
        int64_t before = korvo_position(song);
        size_t got = korvo_render(song, buffer.data(), count);
        require(got <= count && korvo_position(song) == before + static_cast<int64_t>(got));
        break;
      }
    }
  }

  // The same bytes again: the same samples from the start.
  korvo_song* again = nullptr;
  require(korvo_open_memory(data, size, &again, nullptr, 0) == KORVO_OK);
  std::vector<int16_t> replay(firstSamples);
  require(korvo_render(again, replay.data(), replay.size()) == firstGot);
  require(std::memcmp(replay.data(), first.data(), firstGot * sizeof(int16_t)) == 0);
  korvo_close(again);
  korvo_close(song);
  return 0;
}
