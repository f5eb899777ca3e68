// Ticks run inside the audio callback and must never allocate: every global
// allocation of this test program is counted, and none may come from ticks
// of a song that uses every event and effect the player knows.
#include <atomic>
#include <cstdlib>
#include <new>

#include "player_fixture.h"

namespace {
std::atomic<long> allocations{0};
}

void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
// These replace the library's deallocation functions, so memory from the
// replacement above is freed as it was allocated; the compiler cannot see
// the pairing and warns.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

namespace {

TEST(NoAllocation, TicksAllocateNothing) {
  KobModule module;
  module.flags = 0x01;
  module.instruments = {KobInstrument{1, {1, 2, 3, 4, 5, 6, 7, 8, 9, 1, 2}}};
  module.orders = {0, 1, 0x80};
  KobPattern busy;
  for (uint8_t line = 0; line < 64; ++line) {
    KobLine stored{line, {}};
    for (uint8_t c = 0; c < 9; ++c)
      stored.events.push_back(
          KobEvent{c, static_cast<uint8_t>(1 + (line + c) % 12), 4, static_cast<uint8_t>(line % 2),
                   static_cast<uint8_t>(c + line % 7), static_cast<uint8_t>(line)});
    busy.lines.push_back(stored);
  }
  module.patterns = {busy, KobPattern{{KobLine{5, {KobEvent{0, 0, 0, 0, 13, 30}}}}}};
  std::vector<uint8_t> image = kobBuild(module);
  uint32_t length = static_cast<uint32_t>(image.size());
  image.resize(image.size() + 2, 0);

  playerStart(image.data(), length);
  long before = allocations.load();
  for (int tick = 0; tick < 5000; ++tick) playerTick();
  long during = allocations.load() - before;
  playerStop();
  EXPECT_EQ(during, 0);
  // The count does see allocations.
  std::vector<uint8_t> copy = image;
  EXPECT_GT(allocations.load() - before, during);
  EXPECT_EQ(copy.size(), image.size());
}

}  // namespace
