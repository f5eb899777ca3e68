// What an interrupt, termination or hang-up signal does while korvo-render
// works: every temporary output file is removed and the progress line on
// the terminal is cleared, and then the signal ends the program as it
// would have without the handler. A signal that was ignored when the
// program started (nohup, a background job) stays ignored.
#pragma once

#include <string>

// Up to this many files are guarded at once (the nine stems of a render,
// or the files of renders on as many threads).
inline constexpr int interruptGuardSlots = 256;

// Until interruptForgetFile(slot), a signal removes the file at `path`.
// Returns the slot, or -1 when the path is too long or every slot is taken
// (the file is then not removed). Safe to call from several threads.
int interruptGuardFile(const std::string& path);
void interruptForgetFile(int slot);
// Whether a progress line stands on standard error for a signal to clear.
void interruptProgressShown(bool shown);

/*
** Renders on several threads end by joining them. From interruptDefer on,
** a signal removes the guarded files and is kept instead of ending the
** program at once: interruptPending tells the threads to stop, and once
** they are joined interruptEndIfPending ends the program by that signal.
*/
void interruptDefer();
bool interruptPending();
void interruptEndIfPending();
