// korvo-info's report of a module: the summary and the song's length as a
// JSON object, and the same content as text for a terminal.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "kobinfo.h"
#include "player.h"

struct InfoInput {
  std::string path;
  uint32_t bytes = 0;
  const KobSummary* summary = nullptr;
  SongLength song;
};

nlohmann::json infoJson(const InfoInput& input);
std::string infoText(const InfoInput& input);

// Puts `text` under `key`. Text that is not well-formed UTF-8 cannot be a
// JSON string as it is: the string then holds it with each bad byte as
// U+FFFD, and `key` + "Bytes" holds every byte of it in hexadecimal, so that
// the original (a file name, say) can be recovered exactly.
void infoPutText(nlohmann::json& object, const std::string& key, const std::string& text);
