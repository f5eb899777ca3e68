// Console services on Windows: key presses from the console's input records,
// or from the bytes of standard input when it is no console; the sleep; and
// Ctrl-C, Ctrl-Break and the console's close, log-off and shut-down requests
// arriving as a key press.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "platform.h"

/*
** The control handler runs on a thread of its own. For Ctrl-C and Ctrl-Break
** it raises the key flag and wakes a key wait. For a close, log-off or
** shut-down request the process ends as soon as the handler returns, so the
** handler waits (at most a few seconds, the system's own limit is five) until
** the main thread has shut playback down and closed the console.
*/
static std::atomic<bool> controlKey{false};
static HANDLE controlWake = nullptr;  // auto-reset; set with the key flag
static HANDLE consoleClosed = nullptr;
static bool consoleIsOpen = false;

static BOOL WINAPI onControl(DWORD event) {
  controlKey.store(true);
  if (controlWake) SetEvent(controlWake);
  bool ending =
      event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT;
  if (ending && consoleClosed) WaitForSingleObject(consoleClosed, 4000);
  return TRUE;
}

/*
** Where key presses come from is settled when the console opens.
**
** A console: its input records. A key-down record is a key press, whatever
** the key (an arrow, Escape, a Ctrl-C the console hands over as a character),
** except a modifier or lock key alone. Every other record (key releases,
** mouse, focus and size changes) is read and dropped, so the input handle is
** signalled only while records are waiting and a wait on it sleeps otherwise.
**
** Anything else (a pipe, a file, the null device): a reader thread of ours
** reads it one byte at a time, since a wait on such a handle tells nothing
** and a pipe cannot always be peeked. Each byte is a key press; the reader
** reads the next byte only once the last one has been taken. The end of the
** input (or a failed read) ends it for good: from then on the wait returns at
** once and the poll reports only the control keys.
*/
enum class InputKind { Ended, Console, Stream };
static InputKind inputKind = InputKind::Ended;
static HANDLE inputHandle = nullptr;

/*
** The reader's state, under streamLock: the reader sets `byteWaiting` (with
** its `streamByte`) and `streamEnded` and clears `readerAlive` as it leaves;
** the key checks take the byte; open and close set `readerStopping`. `byteTaken` releases the
** reader for its next read, `streamWake` wakes a key wait.
*/
static std::mutex streamLock;
static bool readerAlive = false;
static bool readerStopping = false;
static bool byteWaiting = false;
static char streamByte = 0;  // the byte waiting, with byteWaiting
static bool streamEnded = false;
static HANDLE readerThread = nullptr;
static HANDLE byteTaken = nullptr;   // auto-reset
static HANDLE streamWake = nullptr;  // auto-reset

static DWORD WINAPI readStream(void*) {
  for (;;) {
    {
      std::lock_guard<std::mutex> guard(streamLock);
      if (readerStopping) {
        readerAlive = false;
        return 0;
      }
    }
    char value = 0;
    DWORD got = 0;
    BOOL read = ReadFile(inputHandle, &value, 1, &got, nullptr);
    {
      std::lock_guard<std::mutex> guard(streamLock);
      if (!read || got == 0) {
        streamEnded = true;
        readerAlive = false;
        SetEvent(streamWake);
        return 0;
      }
      if (readerStopping) {  // the console closed while the byte was on its way
        readerAlive = false;
        return 0;
      }
      byteWaiting = true;
      streamByte = value;
    }
    SetEvent(streamWake);
    WaitForSingleObject(byteTaken, INFINITE);
  }
}

// Starts the reader, or keeps the one a close could not stop.
static void startReader() {
  if (!byteTaken) byteTaken = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  if (!streamWake) streamWake = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  std::lock_guard<std::mutex> guard(streamLock);
  readerStopping = false;
  if (readerAlive || streamEnded) return;
  if (readerThread) CloseHandle(readerThread);
  readerThread =
      byteTaken && streamWake ? CreateThread(nullptr, 0, readStream, nullptr, 0, nullptr) : nullptr;
  readerAlive = readerThread != nullptr;
  if (!readerAlive) streamEnded = true;
}

/*
** Stops the reader and joins it. A reader blocked in its read is woken by
** cancelling the read; where the system cannot cancel it (a pipe under some
** Windows layers), the reader is left blocked after about 20 ms: its read
** holds nothing of ours, it leaves as soon as the read returns, and the
** process's end ends it otherwise.
*/
static void stopReader() {
  {
    std::lock_guard<std::mutex> guard(streamLock);
    readerStopping = true;
    byteWaiting = false;
  }
  if (!readerThread) return;
  SetEvent(byteTaken);
  for (int tries = 0; tries < 10; ++tries) {
    if (WaitForSingleObject(readerThread, 2) == WAIT_OBJECT_0) {
      CloseHandle(readerThread);
      readerThread = nullptr;
      return;
    }
    CancelSynchronousIo(readerThread);
  }
}

static ConsoleKey takeStreamByte() {
  std::lock_guard<std::mutex> guard(streamLock);
  if (!byteWaiting) return {};
  byteWaiting = false;
  auto value = static_cast<unsigned char>(streamByte);
  SetEvent(byteTaken);
  if (value >= 0x20 && value < 0x7F) return {ConsoleKeyKind::character, static_cast<char>(value), 0};
  return {value == 0x1B ? ConsoleKeyKind::escape : ConsoleKeyKind::other, 0, 0};
}

static bool isKeyPress(const INPUT_RECORD& record) {
  if (record.EventType != KEY_EVENT || !record.Event.KeyEvent.bKeyDown) return false;
  switch (record.Event.KeyEvent.wVirtualKeyCode) {
    case VK_SHIFT:
    case VK_CONTROL:
    case VK_MENU:
    case VK_LWIN:
    case VK_RWIN:
    case VK_CAPITAL:
    case VK_NUMLOCK:
    case VK_SCROLL:
      return false;
    default:
      return true;
  }
}

// Which key a key-down record is.
static ConsoleKey keyOf(const KEY_EVENT_RECORD& key) {
  switch (key.wVirtualKeyCode) {
    case VK_UP:
      return {ConsoleKeyKind::up, 0, 0};
    case VK_DOWN:
      return {ConsoleKeyKind::down, 0, 0};
    case VK_LEFT:
      return {ConsoleKeyKind::left, 0, 0};
    case VK_RIGHT:
      return {ConsoleKeyKind::right, 0, 0};
    case VK_ESCAPE:
      return {ConsoleKeyKind::escape, 0, 0};
    default:
      break;
  }
  WCHAR c = key.uChar.UnicodeChar;
  if (c >= 0x20 && c < 0x7F) return {ConsoleKeyKind::character, static_cast<char>(c), 0};
  return {ConsoleKeyKind::other, 0, 0};
}

// Reads records up to and including the first key press.
static ConsoleKey takeConsoleKey() {
  DWORD waiting = 0;
  while (GetNumberOfConsoleInputEvents(inputHandle, &waiting) && waiting > 0) {
    INPUT_RECORD record;
    DWORD got = 0;
    if (!ReadConsoleInputW(inputHandle, &record, 1, &got) || got == 0) return {};
    if (isKeyPress(record)) return keyOf(record.Event.KeyEvent);
  }
  return {};
}

static bool inputHasEnded() {
  if (inputKind == InputKind::Stream) {
    std::lock_guard<std::mutex> guard(streamLock);
    return streamEnded && !byteWaiting;
  }
  return inputKind == InputKind::Ended;
}

void consoleOpen() {
  if (consoleIsOpen) return;
  consoleIsOpen = true;
  if (!consoleClosed) consoleClosed = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (!controlWake) controlWake = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  SetConsoleCtrlHandler(onControl, TRUE);

  inputHandle = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  if (inputHandle == nullptr || inputHandle == INVALID_HANDLE_VALUE) {
    inputKind = InputKind::Ended;
  } else if (GetConsoleMode(inputHandle, &mode)) {
    inputKind = InputKind::Console;
  } else {
    inputKind = InputKind::Stream;
    startReader();
  }
}

void consoleClose() {
  if (!consoleIsOpen) return;
  consoleIsOpen = false;
  std::fflush(stdout);
  if (inputKind == InputKind::Stream) stopReader();
  if (consoleClosed) SetEvent(consoleClosed);
}

// The C runtime splits the command line by the platform's usual rules.
const char* consoleFirstArgument(int argc, char** argv) {
  return argc > 1 && argv[1] ? argv[1] : "";
}

static ConsoleKey takeKey() {
  if (controlKey.exchange(false)) return {ConsoleKeyKind::interrupt, 0, 0};
  if (inputKind == InputKind::Console) return takeConsoleKey();
  if (inputKind == InputKind::Stream) return takeStreamByte();
  return {};
}

bool consoleKeyPoll() { return takeKey().kind != ConsoleKeyKind::none; }

/*
** Waits until a key press, or until the time is up (INFINITE: no limit), or,
** with endsWait, until the input has ended. The wait sleeps on the control
** keys' event and on the console's input handle or the reader's event.
*/
static ConsoleKey waitForKey(DWORD milliseconds, bool endsWait) {
  ULONGLONG start = GetTickCount64();
  for (;;) {
    if (ConsoleKey key = takeKey(); key.kind != ConsoleKeyKind::none) return key;
    if (endsWait && inputHasEnded()) return {};
    DWORD left = INFINITE;
    if (milliseconds != INFINITE) {
      ULONGLONG spent = GetTickCount64() - start;
      if (spent >= milliseconds) return {};
      left = static_cast<DWORD>(milliseconds - spent);
    }
    HANDLE wakes[2];
    DWORD count = 0;
    if (controlWake) wakes[count++] = controlWake;
    if (inputKind == InputKind::Console) wakes[count++] = inputHandle;
    if (inputKind == InputKind::Stream && streamWake) wakes[count++] = streamWake;
    if (count == 0 || WaitForMultipleObjects(count, wakes, FALSE, left) == WAIT_FAILED)
      Sleep(left < 10 ? left : 10);
  }
}

ConsoleKey consoleReadKey(int milliseconds) {
  return waitForKey(milliseconds < 0 ? INFINITE : static_cast<DWORD>(milliseconds), false);
}

bool consoleKeyPollFor(int milliseconds) {
  return consoleReadKey(milliseconds).kind != ConsoleKeyKind::none;
}

bool consoleInputEnded() { return inputHasEnded(); }

// At the end of the input there is nothing left to wait for.
void consoleKeyWait() { waitForKey(INFINITE, true); }

// A control event is a key on Windows, not a signal to end by.
int consoleEndingSignal() { return 0; }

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
void consoleSetOutputFarewell(const char*) {}
bool consoleOutputFarewellSaid() { return false; }
