// What an interrupt, termination or hang-up signal does while korvo-render
// works: the temporary output file is removed and the progress line on the
// terminal is cleared, and then the signal ends the program as it would
// have without the handler. A signal that was ignored when the program
// started (nohup, a background job) stays ignored.
#pragma once

#include <string>

// Until interruptForgetFile, a signal removes the file at `path`.
void interruptGuardFile(const std::string& path);
void interruptForgetFile();
// Whether a progress line stands on standard error for a signal to clear.
void interruptProgressShown(bool shown);
