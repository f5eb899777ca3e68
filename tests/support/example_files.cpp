// The example songs of the source tree; see example_files.h.
#include "example_files.h"

namespace support {

const std::vector<std::string>& exampleNames() {
  static const std::vector<std::string> names = {"canon.kob", "greensleeves.kob",
                                                 "mountain_king.kob"};
  return names;
}

std::string examplePath(const std::string& name) {
  return std::string(KORVO_SOURCE_DIR) + "/examples/" + name;
}

}  // namespace support
