// Reads a song file whole into a ModuleImage: the file's bytes followed by
// two zero bytes, so that a four-byte event read at the very end of a module
// stays inside the image. Every program that loads a module goes through it,
// and the korvo program reads its register logs with it too.
#include "driver.h"
#include "engine.h"
#include "player.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

static bool fail(const char* path, const char* reason, std::string* error) {
  *error = "cannot read \"" + playerShownText(path) + "\": " + reason;
  return false;
}

bool songFileLoad(const char* path, SongFormat kind, ModuleImage* image, std::string* error) {
  *image = ModuleImage{};
  FILE* file = std::fopen(path, "rb");
  if (!file) return fail(path, std::strerror(errno), error);
  struct stat info {};
  if (fstat(fileno(file), &info) != 0) {
    int code = errno;
    std::fclose(file);
    return fail(path, std::strerror(code), error);
  }
  if (S_ISDIR(info.st_mode) || !S_ISREG(info.st_mode)) {
    std::fclose(file);
    return fail(path, S_ISDIR(info.st_mode) ? "is a directory" : "is not a regular file", error);
  }
  if (static_cast<unsigned long long>(info.st_size) > moduleMaxBytes) {
    std::fclose(file);
    if (kind == SongFormat::module)
      return fail(path, "is larger than 16 MiB, too large for a module", error);
    // Appended piece by piece: gcc 12 misreads a chain of + here (-Wrestrict).
    error->assign(1, '"');
    error->append(playerShownText(path));
    error->append("\" is not a playable VGM log: larger than 16 MiB, too large for a VGM log");
    return false;
  }
  uint32_t length = static_cast<uint32_t>(info.st_size);
  auto* bytes = static_cast<uint8_t*>(std::calloc(length + 2u, 1));
  if (!bytes) {
    std::fclose(file);
    return fail(path, "out of memory", error);
  }
  size_t got = length ? std::fread(bytes, 1, length, file) : 0;
  bool readError = std::ferror(file) != 0;
  std::fclose(file);
  if (readError || got != length) {
    std::free(bytes);
    return fail(path, readError ? "read error" : "file changed while it was read", error);
  }
  image->bytes = bytes;
  image->length = length;
  return true;
}

bool moduleLoad(const char* path, ModuleImage* image, std::string* error) {
  return songFileLoad(path, SongFormat::module, image, error);
}

void moduleFree(ModuleImage* image) {
  std::free(image->bytes);
  *image = ModuleImage{};
}
