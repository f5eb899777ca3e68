// Console services on POSIX: the key poll and wait over standard input, the
// terminal's input mode while the program runs, and the signals that end
// playback the same way a key does.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <signal.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform.h"

/*
** While the console is open, standard input is a terminal and the program is
** in the terminal's foreground, the terminal is in non-canonical, no-echo
** mode, so a single key press is readable at once and is not shown. Our mode
** is set only from the foreground: in the background (`korvo song.kob &`)
** the terminal's settings are not touched and its input is not read (either
** would stop the process with SIGTTOU or SIGTTIN), and signals are the only
** keys. The key wait looks again at every SIGCONT and at least every
** backgroundLookMs, so that a program brought to the foreground (`fg`)
** takes the terminal and its keys from then on.
**
** The settings found when our mode is set are put back by consoleClose,
** which also runs from the exit handlers and from the handlers of the signals
** that would otherwise end the process (it uses only calls that are safe
** there); at the end, input not yet read is discarded with them, so nothing
** typed for the player reaches the shell. A stop (Ctrl-Z) writes the output
** farewell and restores the terminal first; a continue sets our mode again
** if the program is in the foreground then.
**
** A key may send several bytes (an arrow or function key, an Alt
** combination: an escape sequence; a UTF-8 character). It is one key press:
** the bytes of its sequence are read with it, and the keys typed after it
** stay for the next read. Input from a pipe is read the same way.
**
** SIGINT, SIGTERM and SIGHUP are turned into a key press, an interrupt: the
** handler keeps the signal's number and writes a byte to a pipe, so that a
** blocked key wait wakes up. SIGCONT writes a byte too, without a number.
** Both ends of the pipe are non-blocking: a handler never blocks, and a full
** pipe already holds the wake-up. The last interrupt read is the one the
** program ends by (consoleExit).
*/
static struct termios savedTerminal;
static volatile sig_atomic_t inputIsTerminal = 0;
static volatile sig_atomic_t terminalChanged = 0;
static volatile sig_atomic_t signalKey = 0;  // the signal's number; 0: none pending
static int endingSignal = 0;
static int wakePipe[2] = {-1, -1};
static bool inputEnded = false;
static bool consoleIsOpen = false;

static const int keySignals[] = {SIGINT, SIGTERM, SIGHUP};
static const int fatalSignals[] = {SIGQUIT, SIGPIPE};
static const int backgroundLookMs = 100;
// How long the rest of an escape sequence may take after its first byte.
static const int sequenceGapMs = 20;

static bool inForeground() {
  pid_t group = tcgetpgrp(STDIN_FILENO);
  return group < 0 || group == getpgrp();
}

// Puts the saved settings back; `when` is TCSANOW or TCSAFLUSH. SIGTTOU is
// held off meanwhile: should the program be in the background by now, the
// settings it changed are still restored, instead of the process stopping.
static void restoreTerminal(int when) {
  if (!terminalChanged) return;
  sigset_t ttou, before;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  sigprocmask(SIG_BLOCK, &ttou, &before);
  tcsetattr(STDIN_FILENO, when, &savedTerminal);
  sigprocmask(SIG_SETMASK, &before, nullptr);
  terminalChanged = 0;
}

/*
** Saves the terminal's settings and sets our mode, when the program is in
** the terminal's foreground and has not done so yet. Both the key wait and
** SIGCONT's handler (on any thread) take the terminal: one at a time, or
** the second could save the mode the first had just set as the settings to
** put back. The one that finds the other at it leaves it; the key wait
** looks again at its next turn (SIGCONT wakes it).
*/
static std::atomic_flag takingTerminal = ATOMIC_FLAG_INIT;

static void takeTerminal() {
  if (!inputIsTerminal || terminalChanged || !inForeground()) return;
  if (takingTerminal.test_and_set(std::memory_order_acquire)) return;
  if (!terminalChanged && tcgetattr(STDIN_FILENO, &savedTerminal) == 0) {
    terminalChanged = 1;
    struct termios mode = savedTerminal;
    mode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    mode.c_cc[VMIN] = 1;
    mode.c_cc[VTIME] = 0;
    // TCSANOW keeps what was typed before: those key presses count as pending.
    tcsetattr(STDIN_FILENO, TCSANOW, &mode);
  }
  takingTerminal.clear(std::memory_order_release);
}

static void handle(int number, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(number, &action, nullptr);
}

static void wakeKeyWait() {
  if (wakePipe[1] >= 0) {
    char byte = 1;
    ssize_t ignored = write(wakePipe[1], &byte, 1);
    (void)ignored;
  }
}

static void onKeySignal(int number) {
  int saved = errno;
  signalKey = number;
  wakeKeyWait();
  errno = saved;
}

/*
** The farewell's length is 0 while its text changes; a handler writes the
** length it finds (lock-free, so a handler may read it on any thread).
*/
static char farewell[512];
static std::atomic<size_t> farewellLength{0};
static_assert(std::atomic<size_t>::is_always_lock_free);
// Raised once a handler has written the farewell, lowered when it is set
// again: what the display drew is gone from the terminal.
static std::atomic<bool> farewellSaid{false};
static_assert(std::atomic<bool>::is_always_lock_free);

// Only from the terminal's foreground: in the background the display draws
// nothing, and the terminal's line belongs to the shell.
static void sayFarewell() {
  pid_t group = tcgetpgrp(STDOUT_FILENO);
  if (group >= 0 && group != getpgrp()) return;
  size_t length = farewellLength.load(std::memory_order_acquire);
  if (length > 0) farewellSaid.store(true, std::memory_order_relaxed);
  size_t done = 0;
  while (done < length) {
    ssize_t written = write(STDOUT_FILENO, farewell + done, length - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    done += static_cast<size_t>(written);
  }
}

// SIGQUIT and SIGPIPE end the process as they would have, after the
// farewell and the terminal's settings.
static void onFatalSignal(int number) {
  sayFarewell();
  restoreTerminal(TCSAFLUSH);
  signal(number, SIG_DFL);
  raise(number);
}

static void onStop(int) {
  int saved = errno;
  sayFarewell();
  restoreTerminal(TCSANOW);
  signal(SIGTSTP, SIG_DFL);
  raise(SIGTSTP);
  errno = saved;
}

static void onContinue(int) {
  int saved = errno;
  handle(SIGTSTP, onStop);
  takeTerminal();
  wakeKeyWait();
  errno = saved;
}

static void closeAtExit() { consoleClose(); }

void consoleOpen() {
  if (consoleIsOpen) return;
  consoleIsOpen = true;
  endingSignal = 0;
  if (pipe(wakePipe) == 0) {
    for (int end : wakePipe) {
      fcntl(end, F_SETFL, fcntl(end, F_GETFL) | O_NONBLOCK);
      fcntl(end, F_SETFD, FD_CLOEXEC);
    }
  } else {
    wakePipe[0] = wakePipe[1] = -1;
  }
  static bool exitHandlerSet = false;
  if (!exitHandlerSet) exitHandlerSet = std::atexit(closeAtExit) == 0;
  if (isatty(STDIN_FILENO)) {
    inputIsTerminal = 1;
    handle(SIGTSTP, onStop);
    handle(SIGCONT, onContinue);
    takeTerminal();
  }
  for (int number : fatalSignals) handle(number, onFatalSignal);
  for (int number : keySignals) handle(number, onKeySignal);
}

void consoleClose() {
  if (!consoleIsOpen) return;
  consoleIsOpen = false;
  std::fflush(stdout);
  for (int number : keySignals) signal(number, SIG_DFL);
  for (int number : fatalSignals) signal(number, SIG_DFL);
  if (inputIsTerminal) {
    signal(SIGTSTP, SIG_DFL);
    signal(SIGCONT, SIG_DFL);
    restoreTerminal(TCSAFLUSH);
    inputIsTerminal = 0;
  }
  for (int& end : wakePipe) {
    if (end >= 0) close(end);
    end = -1;
  }
  signalKey = 0;
  inputEnded = false;
}

const char* consoleFirstArgument(int argc, char** argv) {
  return argc > 1 && argv[1] ? argv[1] : "";
}

static void drainWakePipe() {
  char drain[16];
  while (wakePipe[0] >= 0 && read(wakePipe[0], drain, sizeof drain) > 0) {
  }
}

static ConsoleKey takeSignalKey() {
  int number = signalKey;
  if (number == 0) return {};
  signalKey = 0;
  drainWakePipe();
  endingSignal = number;
  return {ConsoleKeyKind::interrupt, 0, number};
}

// The next byte of a key's sequence, when it comes within `gapMs`.
static bool nextByte(int gapMs, unsigned char* byte) {
  struct pollfd watched = {STDIN_FILENO, POLLIN, 0};
  for (;;) {
    int ready = poll(&watched, 1, gapMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0 || !(watched.revents & POLLIN)) return false;
    ssize_t got = read(STDIN_FILENO, byte, 1);
    if (got < 0 && errno == EINTR) continue;
    return got == 1;
  }
}

/*
** The key whose first byte is `first`, reading the rest of its sequence
** from the terminal: after Escape, a CSI sequence ("[" up to a final byte
** 0x40..0x7E), an SS3 sequence ("O" and one byte) or one byte of an Alt
** combination; after a UTF-8 lead byte, its continuation bytes. Escape with
** nothing after it within sequenceGapMs is the Escape key.
*/
static ConsoleKey decodeKey(unsigned char first) {
  if (first >= 0x20 && first < 0x7F) return {ConsoleKeyKind::character, static_cast<char>(first), 0};
  unsigned char byte = 0;
  if (first == 0x1B) {
    if (!nextByte(sequenceGapMs, &byte)) return {ConsoleKeyKind::escape, 0, 0};
    if (byte != '[' && byte != 'O') return {ConsoleKeyKind::other, 0, 0};
    bool csi = byte == '[';
    std::string_view cursor = "ABCD";
    for (int length = 0; length < 32; ++length) {
      unsigned char part = 0;
      if (!nextByte(sequenceGapMs, &part)) break;
      bool final = csi ? (part >= 0x40 && part <= 0x7E) : true;
      if (!final) continue;
      size_t which = cursor.find(static_cast<char>(part));
      if (length > 0 || which == std::string_view::npos) return {ConsoleKeyKind::other, 0, 0};
      static const ConsoleKeyKind kinds[] = {ConsoleKeyKind::up, ConsoleKeyKind::down,
                                             ConsoleKeyKind::right, ConsoleKeyKind::left};
      return {kinds[which], 0, 0};
    }
    return {ConsoleKeyKind::other, 0, 0};
  }
  int continuation = (first & 0xE0) == 0xC0 ? 1 : (first & 0xF0) == 0xE0 ? 2 : (first & 0xF8) == 0xF0 ? 3 : 0;
  for (int k = 0; k < continuation && nextByte(sequenceGapMs, &byte); ++k) {
  }
  return {ConsoleKeyKind::other, 0, 0};
}

static long long nowMs() {
  struct timespec now {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

/*
** Waits up to `timeout` ms (-1: no limit) for a key. A signal key wins over
** input. The handler may run on any thread, so a wake-up byte can outlive the
** number it announced; such a byte is drained and the wait goes on. End of
** input, an input error or a closed standard input end the input for good:
** from then on only signals are keys.
*/
static ConsoleKey waitForKey(int timeout) {
  long long deadline = timeout < 0 ? -1 : nowMs() + timeout;
  for (;;) {
    if (ConsoleKey key = takeSignalKey(); key.kind != ConsoleKeyKind::none) return key;
    takeTerminal();  // brought to the foreground since the last look
    bool readKeys = !inputEnded && (!inputIsTerminal || inForeground());
    int wait = timeout < 0 ? -1 : static_cast<int>(std::max(0LL, deadline - nowMs()));
    if (!readKeys && inputIsTerminal && !inputEnded && (wait < 0 || wait > backgroundLookMs))
      wait = backgroundLookMs;
    struct pollfd watched[2];
    nfds_t count = 0;
    if (readKeys) watched[count++] = {STDIN_FILENO, POLLIN, 0};
    nfds_t pipeSlot = count;
    if (wakePipe[0] >= 0) watched[count++] = {wakePipe[0], POLLIN, 0};
    int ready = poll(watched, count, wait);
    if (ready < 0 && errno == EINTR) continue;
    if (ConsoleKey key = takeSignalKey(); key.kind != ConsoleKeyKind::none) return key;
    if (ready < 0) {
      inputEnded = true;
      return {};
    }
    if (pipeSlot < count && watched[pipeSlot].revents) drainWakePipe();
    if (readKeys && ready > 0 && watched[0].revents) {
      unsigned char byte = 0;
      ssize_t got = (watched[0].revents & POLLNVAL) ? 0 : read(STDIN_FILENO, &byte, 1);
      if (got == 1) return decodeKey(byte);
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      inputEnded = true;
      return {};
    }
    if (deadline >= 0 && nowMs() >= deadline) return {};
  }
}

ConsoleKey consoleReadKey(int milliseconds) { return waitForKey(milliseconds < 0 ? -1 : milliseconds); }

bool consoleKeyPoll() { return waitForKey(0).kind != ConsoleKeyKind::none; }

bool consoleKeyPollFor(int milliseconds) {
  return consoleReadKey(milliseconds).kind != ConsoleKeyKind::none;
}

bool consoleInputEnded() { return inputEnded; }

void consoleKeyWait() {
  // At the end of input there is nothing left to wait for.
  if (inputEnded) {
    takeSignalKey();
    return;
  }
  while (waitForKey(-1).kind == ConsoleKeyKind::none) {
    if (inputEnded) return;
  }
}

void consoleSleep(int milliseconds) {
  if (milliseconds > 0) Sleep(static_cast<DWORD>(milliseconds));
}

int consoleEndingSignal() { return endingSignal; }

void consoleExit(int status) {
  int ending = endingSignal;
  consoleClose();
  if (ending != 0) {
    std::fflush(nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, ending);
    signal(ending, SIG_DFL);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    raise(ending);
  }
  std::exit(status);
}

/*
** The output terminal's size. A size change raises a flag from SIGWINCH's
** handler; the previous disposition comes back when the watch ends.
*/
static volatile sig_atomic_t outputResized = 0;
static struct sigaction sizeActionBefore;
static bool watchingSize = false;

static void onResize(int) { outputResized = 1; }

int consoleOutputColumns() {
  struct winsize size {};
  if (!isatty(STDOUT_FILENO) || ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

void consoleWatchOutputSize(bool watch) {
  if (watch == watchingSize) return;
  watchingSize = watch;
  if (watch) {
    outputResized = 0;
    struct sigaction action {};
    action.sa_handler = onResize;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGWINCH, &action, &sizeActionBefore);
  } else {
    sigaction(SIGWINCH, &sizeActionBefore, nullptr);
  }
}

bool consoleOutputResized() {
  if (!outputResized) return false;
  outputResized = 0;
  return true;
}

void consoleSetOutputFarewell(const char* text) {
  farewellLength.store(0, std::memory_order_relaxed);
  farewellSaid.store(false, std::memory_order_relaxed);
  size_t length = text ? std::min(std::strlen(text), sizeof farewell - 1) : 0;
  // The handler writes farewellLength bytes; the terminator is for readers
  // that take the buffer as a string.
  if (length > 0) std::memcpy(farewell, text, length);
  farewell[length] = '\0';
  farewellLength.store(length, std::memory_order_release);
}

bool consoleOutputFarewellSaid() { return farewellSaid.load(std::memory_order_relaxed); }

bool consoleOutputInForeground() {
  pid_t group = tcgetpgrp(STDOUT_FILENO);
  return group < 0 || group == getpgrp();
}
