// Test support: the example songs shipped in examples/, by name and path.
#pragma once

#include <string>
#include <vector>

namespace support {

// The file names of the three example modules ("canon.kob", ...).
const std::vector<std::string>& exampleNames();
// The path of examples/<name> in the source tree.
std::string examplePath(const std::string& name);

}  // namespace support
