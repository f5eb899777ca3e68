// korvo-render run as a child process, for the library's tests that compare
// a song's stream with the program's.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "temp_files.h"
#include "tool_run.h"

// korvo-render's raw samples of `input` with the given length options.
inline std::vector<int16_t> renderTool(const std::string& input, std::vector<std::string> options) {
  TempFolder scratch;
  std::string raw = scratch.path("out.raw");
  options.push_back(input);
  options.push_back("-");
  ToolResult result = runTool(KORVO_RENDER_PATH, options, raw);
  EXPECT_EQ(result.status, 0) << result.err;
  std::vector<uint8_t> bytes = readFile(raw);
  std::vector<int16_t> samples(bytes.size() / 2);
  std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
  return samples;
}
