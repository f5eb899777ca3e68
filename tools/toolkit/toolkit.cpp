// Module loading with the module check, and text helpers for the tools.
#include "toolkit.h"

#include <cstdio>
#include <optional>

#include "player.h"

bool toolLoadModule(const char* path, ModuleImage* image, std::string* error) {
  if (!moduleLoad(path, image, error)) return false;
  if (std::optional<std::string> fault = playerCheckModule(image->bytes, image->length)) {
    std::string shown = playerShownText(path);
    error->clear();
    for (std::string_view part : {std::string_view("\""), std::string_view(shown),
                                  std::string_view("\" is not a playable module: "),
                                  std::string_view(*fault)})
      error->append(part);  // not a chain of +, which gcc 12 misreads at -O3 (-Wrestrict)
    moduleFree(image);
    return false;
  }
  return true;
}

std::string formatTime(int64_t samples) {
  if (samples < 0) samples = 0;
  int64_t millis = samples * 1000 / outputRate;
  char text[32];
  std::snprintf(text, sizeof text, "%lld:%02lld.%03lld", static_cast<long long>(millis / 60000),
                static_cast<long long>(millis / 1000 % 60), static_cast<long long>(millis % 1000));
  return text;
}
