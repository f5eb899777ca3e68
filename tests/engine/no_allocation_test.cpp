// Rendering runs on the audio thread and must never allocate: every global
// allocation of this test program is counted. A song that keeps no
// checkpoints allocates nothing while it renders (a module that uses every
// event and effect the player knows, a log through its loop and on past its
// end, in every output and with the channel settings changing); the count
// does see the checkpoints of one that keeps them.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "engine_fixture.h"
#include "vgm_programs.h"

namespace {
std::atomic<long> allocations{0};
}

void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(size ? size : 1);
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

// Renders `seconds` of the song in blocks, in mono, in stereo and as stems
// by turns, the channel settings changed on the way, and gives the
// allocations made.
long allocationsOfRender(Song* song, int seconds) {
  std::vector<int16_t> block(2 * 2048);
  std::vector<int32_t> stems(9 * 2048);
  long before = allocations.load();
  for (int b = 0; b < seconds * 44100 / 2048; ++b) {
    songSetChannelMask(song, 0x1FF & ~(1u << (b % 9)));
    songSetPan(song, b % 9, b % 201 - 100);
    songSetStereoWidth(song, b % 101);
    size_t got = b % 3 == 0   ? songRender(song, block.data(), 2048)
                 : b % 3 == 1 ? songRenderStereo(song, block.data(), 2048)
                              : songRenderStems(song, stems.data(), 2048);
    EXPECT_EQ(got, 2048u);
  }
  return allocations.load() - before;
}

TEST(NoAllocation, RenderingWithoutCheckpointsAllocatesNothing) {
  TestVgm log = loopProgram();
  for (const std::vector<uint8_t>& file : {enginetest::example("mountain_king.kob"), log.bytes()}) {
    enginetest::SongPtr song = enginetest::open(file);
    ASSERT_TRUE(song);
    songSetRepeat(song.get(), 3);
    songSetPlayOn(song.get(), true);
    songKeepCheckpoints(song.get(), false);
    EXPECT_EQ(allocationsOfRender(song.get(), 20), 0);
  }
}

// A repeat count that the log's state no longer fits makes the next render
// play the song again up to where it stands: on the calling thread, with
// nothing allocated, however far that is (a seek of as far would be split
// over threads).
TEST(NoAllocation, ARepeatChangeReplaysWithoutAllocating) {
  TestVgm log = loopProgram();
  enginetest::SongPtr song = enginetest::open(log.bytes());
  ASSERT_TRUE(song);
  songSetRepeat(song.get(), 40);
  songSetPlayOn(song.get(), true);
  songKeepCheckpoints(song.get(), false);
  allocationsOfRender(song.get(), 10);
  songSetRepeat(song.get(), 0);
  EXPECT_EQ(allocationsOfRender(song.get(), 1), 0);
}

// The count does see allocations: the checkpoints that rendering keeps.
TEST(NoAllocation, CheckpointsAreCounted) {
  enginetest::SongPtr song = enginetest::open(enginetest::example("mountain_king.kob"));
  ASSERT_TRUE(song);
  EXPECT_GT(allocationsOfRender(song.get(), 20), 0);
}

}  // namespace
