// What korvo-render, korvo-info and kob-compose share: the command line's
// conventions (--help, --version, unknown options, "--"), opening a file
// through libkorvo, the warnings, and showing counts, times and file text.
#pragma once

#include <korvo.h>

#include <CLI/CLI.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

inline constexpr int64_t outputRate = KORVO_SAMPLE_RATE;
// How long the song-length search runs before a song is taken as one that
// never comes back to a line it has played: one hour of output.
inline constexpr int64_t songSearchLimitSamples = KORVO_LENGTH_LIMIT_SAMPLES;

// Exit statuses of the tools: 1 for a file that cannot be read or written,
// 2 for a command line that cannot be followed.
inline constexpr int toolExitFailure = 1;
inline constexpr int toolExitUsage = 2;

// "korvo-render 0.2.0": the --version line.
std::string toolVersionLine(const char* program);

// Prepares `app` for toolParse: -V/--version, --help texts wrapped to fit 80
// columns, and the program's name. A `usage` given ("Usage: ...\n", a line
// for each form of the command) stands in place of CLI11's usage line.
void toolSetUp(CLI::App& app, const char* program, std::string usage = "");

// Parses the command line. Returns nothing when the program goes on, else
// the status to end with: 0 after --help or --version (written to standard
// output; toolExitFailure when it cannot be), toolExitUsage after a usage
// error, which is one line on standard error naming the program, the fault
// and --help. An option the program does not have is named as unknown,
// before any missing argument; "--" ends the options.
std::optional<int> toolParse(CLI::App& app, int argc, char** argv);

// Flushes standard output: `status` when all of it was written, else
// toolExitFailure after one line on standard error saying why.
int toolFlushOutput(const char* program, int status);

// One line "<program>: <message>" on standard error; returns `status`.
int toolFail(const char* program, int status, const std::string& message);

// Opens the module or VGM log at `path` through the library, which reads
// the file and checks it. On failure *song is null and `error` holds one
// line naming the file and the reason.
bool toolOpenSong(const char* path, korvo_song** song, std::string* error);

// What the file at `path` is by its first bytes (korvo_probe's answer);
// KORVO_FORMAT_UNKNOWN when it cannot be read (opening it then says why).
int toolProbeFile(const char* path);

// The warnings the song's file carries, one line each (korvo_get_warning).
std::vector<std::string> toolWarnings(const korvo_song* song);

// A sample count at 44100 Hz as m:ss.mmm (minutes are not wrapped into hours),
// rounded down to the millisecond.
std::string formatTime(int64_t samples);

// A sample count at 44100 Hz in seconds.
double toolSeconds(int64_t samples);

// "1 entry", "3 entries": a count with its noun in the matching number.
std::string countOf(int64_t count, std::string_view one, std::string_view many);

// The length of the well-formed UTF-8 sequence at text[at], with its code
// point in *code; 0 when the bytes there do not form one (a stray or
// missing continuation byte, an overlong form, a surrogate, a code point
// above U+10FFFF).
size_t toolUtf8Sequence(std::string_view text, size_t at, char32_t* code);

// Whether `text` is well-formed UTF-8 (no overlong forms, surrogates or
// code points above U+10FFFF).
bool validUtf8(std::string_view text);

// File text or a file name as it may be shown on a terminal: control
// characters (tab and line feed kept with `keepLayout`), DEL, each C1
// control character (U+0080 to U+009F, which some terminals take as
// escapes) and each byte that is not part of well-formed UTF-8 become '?'.
std::string toolShownText(std::string_view text, bool keepLayout = false);
