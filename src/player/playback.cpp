// The program's global player: its one song on the table's chip, starting
// and stopping it (the program silences its own wave stream after a stop),
// and the bracket around each rendered block that keeps the two threads
// apart (the driver's thread starts and stops, the audio thread renders
// blocks whose ticks program the chip).
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "fmchip.h"
#include "player_core.h"

int32_t chipIndex = 0;
PlayerSong playerSong{.tableChip = &chipIndex};
PlayerState& playerState = playerSong.state;
int32_t& samplesPerTick = playerSong.samplesPerTick;

/*
** How the threads stay apart. `playing` is read and written only as an
** atomic. At the start of each block the render clock counts itself into
** `blocksUnderWay` and then reads `playing`; it runs ticks and samples only
** when `playing` was set, and counts itself out when the block is done (at
** once when it was not). playerStop clears `playing` and then waits until
** the count is 0. Both sides store first and load second, sequentially
** consistent, so either the block sees `playing` cleared and renders nothing,
** or playerStop sees the block counted and waits for it: no tick or sample of
** a block overlaps the chip reset. The wave output serialises its refills
** (each holds its refill lock), so at most one block is under way at a time;
** a count costs no more than a flag and does not depend on that. playerStart
** fills every other field while `playing` is 0, which the audio thread then
** does not look past, and raises `playing` last, so a block that sees it set
** also sees the whole state.
*/
static std::atomic<int> blocksUnderWay{0};

static std::atomic_ref<uint8_t> playingFlag() {
  return std::atomic_ref<uint8_t>(playerState.playing);
}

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
}

// The description hook: set while nothing plays, called by playerStart.
static PlayerDescriptionHook descriptionHook = nullptr;
static void* descriptionHookContext = nullptr;

void playerSetDescriptionHook(PlayerDescriptionHook hook, void* context) {
  descriptionHook = hook;
  descriptionHookContext = context;
}

static void showDescription(const uint8_t* image, const HeaderText& text) {
  if (!text.present || !descriptionHook) return;
  std::string shown = playerShownText(
      std::string_view(reinterpret_cast<const char*>(image + text.offset), text.length), true);
  descriptionHook(descriptionHookContext, shown);
}

void playerStart(const uint8_t* image, uint32_t length) {
  if (playerIsPlaying()) playerStop();
  if (!kobHasMagic(image, length)) return;
  HeaderText description;
  playerSongBegin(playerSong, image, length, &description);
  showDescription(image, description);
  playerSongWaveformsOn(playerSong);
  playerState.tickRoutine = playerTick;
  playingFlag().store(1, std::memory_order_seq_cst);
}

void playerTick() { playerSongTick(playerSong); }

// The observer is the program song's: set while nothing plays, read by the
// ticks.
void playerSetWriteObserver(PlayerWriteObserver observer, void* context) {
  playerSong.observer = observer;
  playerSong.observerContext = context;
}
