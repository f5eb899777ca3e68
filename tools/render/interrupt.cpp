// The signal handler behind interrupt.h.
#include "interrupt.h"

#include <limits.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>

/*
** The handler may only call async-signal-safe functions (unlink, write,
** signal, raise) and lock-free atomics, so what it acts on sits in fixed
** storage: each guarded path in a slot of its own, published by the slot's
** state, which is raised to `guarded` after the path is complete and
** lowered before the slot is given up. A thread takes a free slot by
** moving its state from `free` to `filling`.
*/
namespace {

enum SlotState : int { slotFree, slotFilling, slotGuarded };
struct Slot {
  std::atomic<int> state{slotFree};
  char path[PATH_MAX];
};
static_assert(std::atomic<int>::is_always_lock_free);

Slot slots[interruptGuardSlots];
volatile sig_atomic_t progressShown = 0;
std::atomic<bool> deferred{false};
std::atomic<int> keptSignal{0};
const int handledSignals[] = {SIGINT, SIGTERM, SIGHUP};

void removeGuardedFiles() {
  for (Slot& slot : slots)
    if (slot.state.load() == slotGuarded) unlink(slot.path);
}

extern "C" void cleanUpOnSignal(int signalNumber) {
  removeGuardedFiles();
  if (progressShown) {
    static const char clearLine[] = "\r\033[K";
    ssize_t ignored = write(STDERR_FILENO, clearLine, sizeof clearLine - 1);
    (void)ignored;
  }
  if (deferred.load()) {
    int none = 0;
    keptSignal.compare_exchange_strong(none, signalNumber);
    return;
  }
  std::signal(signalNumber, SIG_DFL);
  std::raise(signalNumber);
}

void installOnce() {
  static std::atomic<bool> installed{false};
  if (installed.exchange(true)) return;
  for (int signalNumber : handledSignals)
    if (std::signal(signalNumber, cleanUpOnSignal) == SIG_IGN) std::signal(signalNumber, SIG_IGN);
}

}  // namespace

int interruptGuardFile(const std::string& path) {
  installOnce();
  if (path.size() >= PATH_MAX) return -1;
  for (int s = 0; s < interruptGuardSlots; ++s) {
    int expected = slotFree;
    if (!slots[s].state.compare_exchange_strong(expected, slotFilling)) continue;
    std::memcpy(slots[s].path, path.c_str(), path.size() + 1);
    slots[s].state.store(slotGuarded);
    return s;
  }
  return -1;
}

void interruptForgetFile(int slot) {
  if (slot >= 0 && slot < interruptGuardSlots) slots[slot].state.store(slotFree);
}

void interruptProgressShown(bool shown) {
  installOnce();
  progressShown = shown ? 1 : 0;
}

void interruptDefer() {
  installOnce();
  deferred.store(true);
}

bool interruptPending() { return keptSignal.load() != 0; }

void interruptEndIfPending() {
  int signalNumber = keptSignal.load();
  if (signalNumber == 0) return;
  std::signal(signalNumber, SIG_DFL);
  std::raise(signalNumber);
}
