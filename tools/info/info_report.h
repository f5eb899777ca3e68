// korvo-info's report of a module as a JSON object, and the same content as
// text for a terminal: the song's facts, length and instruments, and the
// file's own layout (description bytes, where the instruments lie, orders,
// patterns, warnings), all as libkorvo gives them.
#pragma once

#include <korvo.h>

#include <nlohmann/json.hpp>
#include <string>

#include "toolkit.h"

struct InfoInput {
  std::string path;
  uint64_t bytes = 0;
  const korvo_song* song = nullptr;
  unsigned sounding = 0;  // the channels that sound (channel_report.h)
};

nlohmann::json infoJson(const InfoInput& input);
std::string infoText(const InfoInput& input);

// Puts `text` under `key`. Text that is not well-formed UTF-8 cannot be a
// JSON string as it is: the string then holds it with each bad byte as
// U+FFFD, and `key` + "Bytes" holds every byte of it in hexadecimal, so that
// the original (a file name, say) can be recovered exactly.
void infoPutText(nlohmann::json& object, const std::string& key, const std::string& text);
