// The signal handler behind interrupt.h.
#include "interrupt.h"

#include <limits.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

/*
** The handler may only call async-signal-safe functions (unlink, write,
** signal, raise), so what it acts on sits in fixed storage: the path in a
** buffer, published by a flag raised after the buffer is complete and
** lowered before it changes. One render writes one file at a time.
*/
static char guardedPath[PATH_MAX];
static volatile sig_atomic_t pathSet = 0;
static volatile sig_atomic_t progressShown = 0;
static const int handledSignals[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void cleanUpOnSignal(int signalNumber) {
  if (pathSet) unlink(guardedPath);
  if (progressShown) {
    static const char clearLine[] = "\r\033[K";
    ssize_t ignored = write(STDERR_FILENO, clearLine, sizeof clearLine - 1);
    (void)ignored;
  }
  std::signal(signalNumber, SIG_DFL);
  std::raise(signalNumber);
}

static void installOnce() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  for (int signalNumber : handledSignals)
    if (std::signal(signalNumber, cleanUpOnSignal) == SIG_IGN) std::signal(signalNumber, SIG_IGN);
}

void interruptGuardFile(const std::string& path) {
  installOnce();
  pathSet = 0;
  if (path.size() >= sizeof guardedPath) return;
  std::memcpy(guardedPath, path.c_str(), path.size() + 1);
  pathSet = 1;
}

void interruptForgetFile() { pathSet = 0; }

void interruptProgressShown(bool shown) {
  installOnce();
  progressShown = shown ? 1 : 0;
}
