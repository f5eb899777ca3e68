// Console services on Windows: the key poll and wait over the console's
// keyboard, the sleep, and the console's close, log-off and shut-down
// requests (and Ctrl-C) arriving as a key press.
#include <conio.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "platform.h"

/*
** The control handler runs on a thread of its own. For Ctrl-C and Ctrl-Break
** it only raises the key flag. For a close, log-off or shut-down request the
** process ends as soon as the handler returns, so the handler waits (at most
** a few seconds, the system's own limit is five) until the main thread has
** shut playback down and closed the console.
*/
static std::atomic<bool> controlKey{false};
static HANDLE consoleClosed = nullptr;
static bool consoleIsOpen = false;

static BOOL WINAPI onControl(DWORD event) {
  controlKey.store(true);
  bool ending = event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT ||
                event == CTRL_SHUTDOWN_EVENT;
  if (ending && consoleClosed) WaitForSingleObject(consoleClosed, 4000);
  return TRUE;
}

void consoleOpen() {
  if (consoleIsOpen) return;
  consoleIsOpen = true;
  if (!consoleClosed) consoleClosed = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(onControl, TRUE);
}

void consoleClose() {
  if (!consoleIsOpen) return;
  consoleIsOpen = false;
  std::fflush(stdout);
  if (consoleClosed) SetEvent(consoleClosed);
}

// The C runtime splits the command line by the platform's usual rules.
const char* consoleFirstArgument(int argc, char** argv) {
  return argc > 1 && argv[1] ? argv[1] : "";
}

bool consoleKeyPoll() {
  if (controlKey.exchange(false)) return true;
  if (!_kbhit()) return false;
  int key = _getch();
  // Function and arrow keys come as two codes; the pair is one key press.
  if ((key == 0 || key == 0xE0) && _kbhit()) _getch();
  return true;
}

// Waits on the console's input handle, which is signalled when input events
// arrive; Ctrl-C and the close requests are noticed by the deadline at most.
bool consoleKeyPollFor(int milliseconds) {
  ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(milliseconds > 0 ? milliseconds : 0);
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  for (;;) {
    if (consoleKeyPoll()) return true;
    ULONGLONG now = GetTickCount64();
    if (now >= deadline) return false;
    DWORD left = static_cast<DWORD>(deadline - now);
    if (input == nullptr || input == INVALID_HANDLE_VALUE ||
        WaitForSingleObject(input, left) != WAIT_OBJECT_0)
      Sleep(input == nullptr || input == INVALID_HANDLE_VALUE ? left : 0);
  }
}

void consoleKeyWait() {
  while (!consoleKeyPoll()) Sleep(10);
}

void consoleSleep(int milliseconds) {
  if (milliseconds > 0) Sleep(static_cast<DWORD>(milliseconds));
}

void consoleExit(int status) {
  consoleClose();
  std::exit(status);
}

// The status display is drawn on POSIX terminals only.
int consoleOutputColumns() { return 0; }
void consoleWatchOutputSize(bool) {}
bool consoleOutputResized() { return false; }
bool consoleOutputInForeground() { return true; }
