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
