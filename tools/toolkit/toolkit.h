// What korvo-render and korvo-info share: loading a module the way the
// player would accept it, the song-length search limit, and showing times.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "driver.h"

inline constexpr int64_t outputRate = 44100;
// How long the song-length search runs before a song is taken as one that
// never comes back to a line it has played: one hour of output.
inline constexpr int64_t songSearchLimitSamples = 3600 * outputRate;

// Reads the module at `path` and runs the module check on it. On failure
// the image is left empty and `error` holds one line naming the file and
// the reason.
bool toolLoadModule(const char* path, ModuleImage* image, std::string* error);

// A sample count at 44100 Hz as m:ss.mmm (minutes are not wrapped into hours),
// rounded down to the millisecond.
std::string formatTime(int64_t samples);

