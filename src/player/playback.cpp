// Starting and stopping playback, and the bracket around each rendered block
// that keeps the two threads apart: the driver's thread starts and stops,
// the audio thread renders blocks whose ticks program the chip.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <type_traits>

#include "fmchip.h"
#include "player_core.h"
#include "waveout.h"

int32_t chipIndex = 0;
int32_t samplesPerTick = 882;
PlayerState playerState{};

/*
** How the threads stay apart. `playing` is read and written only as an
** atomic. At the start of each block the render clock counts itself into
** `blocksUnderWay` and then reads `playing`; it runs ticks and samples only
** when `playing` was set, and counts itself out when the block is done (at
** once when it was not). playerStop clears `playing` and then waits until
** the count is 0. Both sides store first and load second, sequentially
** consistent, so either the block sees `playing` cleared and renders nothing,
** or playerStop sees the block counted and waits for it: no tick or sample of
** a block overlaps the chip reset. A count rather than a flag, because the
** wave output also refills buffers on the driver's thread, and two refills
** may overlap (both idle then). playerStart fills every other field while
** `playing` is 0, which the audio thread then does not look past, and raises
** `playing` last, so a block that sees it set also sees the whole state.
*/
static std::atomic<int> blocksUnderWay{0};

static std::atomic_ref<uint8_t> playingFlag() { return std::atomic_ref<uint8_t>(playerState.playing); }

bool playerIsPlaying() { return playingFlag().load(std::memory_order_acquire) != 0; }

bool playerBeginBlock() {
  blocksUnderWay.fetch_add(1, std::memory_order_seq_cst);
  if (playingFlag().load(std::memory_order_seq_cst) != 0) return true;
  blocksUnderWay.fetch_sub(1, std::memory_order_release);
  return false;
}

void playerEndBlock() { blocksUnderWay.fetch_sub(1, std::memory_order_release); }

void playerStop() {
  playingFlag().store(0, std::memory_order_seq_cst);
  while (blocksUnderWay.load(std::memory_order_seq_cst) != 0)
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  fmResetChip(chipIndex);
  waveSilence();
}

// Clears the state around `playing`, which the audio thread may be reading.
static void clearAllButPlaying(PlayerState& s) {
  static_assert(std::is_trivially_copyable_v<PlayerState> && std::is_standard_layout_v<PlayerState>);
  auto* bytes = reinterpret_cast<unsigned char*>(&s);
  size_t at = offsetof(PlayerState, playing);
  std::memset(bytes, 0, at);
  std::memset(bytes + at + 1, 0, sizeof(PlayerState) - at - 1);
}

// The description is shown with control characters other than tab and line
// feed replaced by '?', so that a module cannot send escape sequences to the
// terminal.
std::string playerShownText(std::string_view text, bool keepLayout) {
  std::string shown(text);
  for (char& c : shown) {
    auto code = static_cast<unsigned char>(c);
    bool layout = keepLayout && (c == '\t' || c == '\n');
    if ((code < 0x20 && !layout) || code == 0x7F) c = '?';
  }
  return shown;
}

static void printDescription(const uint8_t* image, const HeaderText& text) {
  if (!text.present) return;
  std::string shown = playerShownText(
      std::string_view(reinterpret_cast<const char*>(image + text.offset), text.length), true);
  std::printf("Description: %s \n", shown.c_str());
  std::fflush(stdout);
}

void playerStart(const uint8_t* image, uint32_t length) {
  if (playerIsPlaying()) playerStop();
  if (!kobHasMagic(image, length)) return;
  clearAllButPlaying(playerState);
  for (uint8_t& speed : playerState.slideSpeed) speed = 1;
  HeaderText description;
  headerRead(playerState, image, length, &samplesPerTick, &description);
  printDescription(image, description);
  // Instruments carry waveform bytes, which the chip takes only while
  // waveform select is on; it is off after every reset.
  playerWriteRegister(0x01, 0x20);
  playerState.tickRoutine = playerTick;
  playingFlag().store(1, std::memory_order_seq_cst);
}
