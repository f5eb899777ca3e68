// Opening and closing songs: the bytes given or read from a file, opened by
// the song engine, every failure reported with its status and one line of
// text; the version and the status texts.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "korvo_song.h"

using namespace korvo_internal;

const char* korvo_version(void) { return KORVO_VERSION_STRING; }

const char* korvo_status_text(int status) {
  switch (status) {
    case KORVO_OK:
      return "no error";
    case KORVO_ERROR_ARGUMENT:
      return "invalid argument";
    case KORVO_ERROR_FORMAT:
      return "neither a KOB module nor a VGM log";
    case KORVO_ERROR_INVALID:
      return "invalid file";
    case KORVO_ERROR_FILE:
      return "file cannot be read";
    case KORVO_ERROR_TOO_LARGE:
      return "file too large";
    case KORVO_ERROR_MEMORY:
      return "out of memory";
    default:
      return "unknown status";
  }
}

void korvo_internal::copyError(char* buffer, size_t size, const std::string& text) {
  if (buffer == nullptr || size == 0) return;
  size_t n = text.size() < size - 1 ? text.size() : size - 1;
  std::memcpy(buffer, text.data(), n);
  buffer[n] = 0;
}

namespace {

// The result of an open that failed: the status, and its line for the caller.
int refuse(int status, const std::string& line, char* error, size_t errorSize) {
  copyError(error, errorSize, line);
  return status;
}

korvo_status statusOf(SongFault fault) {
  switch (fault) {
    case SongFault::none:
      return KORVO_OK;
    case SongFault::format:
      return KORVO_ERROR_FORMAT;
    case SongFault::invalid:
      return KORVO_ERROR_INVALID;
    case SongFault::tooLarge:
      return KORVO_ERROR_TOO_LARGE;
    case SongFault::memory:
      break;
  }
  return KORVO_ERROR_MEMORY;
}

/*
** Makes a song of `length` bytes at `bytes` through the engine. For a file,
** `name` prefixes the reader's line with the file and what it is not.
*/
int openBytes(const uint8_t* bytes, size_t length, const std::string* name, korvo_song** song,
              char* error, size_t errorSize) {
  SongRefusal refusal;
  Song* made = songOpen(bytes, length, &refusal);
  if (made == nullptr) {
    std::string line = refusal.reason;
    if (name && refusal.fault != SongFault::memory)
      line = "\"" + *name +
             (refusal.readAs == SongFormat::log ? "\" is not a playable VGM log: "
                                                : "\" is not a playable module: ") +
             refusal.reason;
    return refuse(statusOf(refusal.fault), line, error, errorSize);
  }
  auto* wrapped = new (std::nothrow) korvo_song;
  if (wrapped == nullptr) {
    songClose(made);
    return refuse(KORVO_ERROR_MEMORY, "out of memory", error, errorSize);
  }
  wrapped->song = made;
  try {
    makeTexts(*wrapped);
  } catch (...) {
    korvo_close(wrapped);
    return refuse(KORVO_ERROR_MEMORY, "out of memory", error, errorSize);
  }
  *song = wrapped;
  copyError(error, errorSize, "");
  return KORVO_OK;
}

/*
** Reads the whole file, or says why not (a line naming it). A file too
** large is refused in the words of the reader its first bytes point to.
*/
int readFile(const char* path, uint8_t** bytes, uint32_t* length, std::string* line) {
  std::string shown = shownName(path);
  auto fail = [&](int status, const char* reason) {
    *line = "cannot read \"" + shown + "\": " + reason;
    return status;
  };
  FILE* file = std::fopen(path, "rb");
  if (!file) return fail(KORVO_ERROR_FILE, std::strerror(errno));
  size_t capacity = 1 << 16, used = 0;
  auto* buffer = static_cast<uint8_t*>(std::malloc(capacity));
  int status = KORVO_OK;
  const char* reason = nullptr;
  while (buffer) {
    if (used + 2 >= capacity) {
      size_t grown = capacity * 2;
      auto* larger = static_cast<uint8_t*>(std::realloc(buffer, grown));
      if (!larger) break;
      buffer = larger;
      capacity = grown;
    }
    size_t got = std::fread(buffer + used, 1, capacity - 2 - used, file);
    used += got;
    if (used > KORVO_MAX_FILE_BYTES) {
      status = KORVO_ERROR_TOO_LARGE;
      if (vgmLooksLike(buffer, used)) {
        std::fclose(file);
        std::free(buffer);
        *line = "\"" + shown +
                "\" is not a playable VGM log: larger than 16 MiB, too large for a VGM log";
        return status;
      }
      reason = "is larger than 16 MiB, too large for a module";
      break;
    }
    if (got == 0 || std::feof(file) || std::ferror(file)) break;
  }
  int code = errno;
  bool readError = std::ferror(file) != 0;
  std::fclose(file);
  if (status == KORVO_OK && !buffer) {
    status = KORVO_ERROR_MEMORY;
    reason = "out of memory";
  } else if (status == KORVO_OK && readError) {
    status = KORVO_ERROR_FILE;
    reason = code == EISDIR ? "is a directory" : "read error";
  }
  if (status != KORVO_OK) {
    std::free(buffer);
    return fail(status, reason);
  }
  buffer[used] = 0;
  buffer[used + 1] = 0;
  *bytes = buffer;
  *length = static_cast<uint32_t>(used);
  return KORVO_OK;
}

}  // namespace

/*
** The open calls catch every exception: the module check and the texts
** allocate, and no exception may leave a C interface. An allocation that
** fails there is reported as KORVO_ERROR_MEMORY.
*/
int korvo_open_memory(const void* data, size_t size, korvo_song** song, char* error,
                      size_t error_size) {
  if (song == nullptr)
    return refuse(KORVO_ERROR_ARGUMENT, "no place for the song", error, error_size);
  *song = nullptr;
  if (data == nullptr && size != 0)
    return refuse(KORVO_ERROR_ARGUMENT, "no data for a non-empty module", error, error_size);
  if (size > KORVO_MAX_FILE_BYTES)
    return refuse(KORVO_ERROR_TOO_LARGE, "the file is larger than 16 MiB", error, error_size);
  try {
    return openBytes(static_cast<const uint8_t*>(data), size, nullptr, song, error, error_size);
  } catch (...) {
    return refuse(KORVO_ERROR_MEMORY, "out of memory", error, error_size);
  }
}

int korvo_open_file(const char* path, korvo_song** song, char* error, size_t error_size) {
  if (song == nullptr)
    return refuse(KORVO_ERROR_ARGUMENT, "no place for the song", error, error_size);
  *song = nullptr;
  if (path == nullptr) return refuse(KORVO_ERROR_ARGUMENT, "no path", error, error_size);
  try {
    uint8_t* bytes = nullptr;
    uint32_t length = 0;
    std::string line;
    int status = readFile(path, &bytes, &length, &line);
    if (status != KORVO_OK) return refuse(status, line, error, error_size);
    std::unique_ptr<uint8_t, decltype(&std::free)> held(bytes, &std::free);
    std::string shown = shownName(path);
    return openBytes(bytes, length, &shown, song, error, error_size);
  } catch (...) {
    return refuse(KORVO_ERROR_MEMORY, "out of memory", error, error_size);
  }
}

void korvo_close(korvo_song* song) {
  if (song == nullptr) return;
  songClose(song->song);
  delete song;
}
