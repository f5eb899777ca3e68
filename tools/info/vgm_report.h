// korvo-info's report of a VGM log: the header, the GD3 tag and what the
// command pass found, as a JSON object and as text for a terminal.
#pragma once

#include <korvo.h>

#include <nlohmann/json.hpp>
#include <string>

struct VgmInfoInput {
  std::string path;
  uint64_t fileBytes = 0;
  const korvo_song* log = nullptr;
  unsigned sounding = 0;  // the channels that sound (channel_report.h)
};

nlohmann::json vgmInfoJson(const VgmInfoInput& input);
std::string vgmInfoText(const VgmInfoInput& input);
