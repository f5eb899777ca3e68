// Scratch folders and whole-file reads and writes for the tests.
#include "temp_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "save_file.h"

namespace support {

// Gives tests a folder of their own and moves whole files between disk and memory. The constructor
// lets mkdtemp pick a unique name, in a writable null-terminated buffer because the Xs are
// replaced in place, and the destructor deletes the tree. The file functions build on one another:
// writeScript goes through writeFile and readText through readFile, so a failed open or write
// throws.
TempFolder::TempFolder(const std::string& parent, unsigned mode) {
  std::filesystem::path base =
      parent.empty() ? std::filesystem::temp_directory_path() : std::filesystem::path(parent);
  std::string pattern = (base / "korvo-test-XXXXXX").string();
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back(0);
  if (!mkdtemp(buffer.data())) throw std::runtime_error("cannot make a folder like " + pattern);
  root_ = buffer.data();
  // chmod is not subject to the umask, so the folder gets exactly `mode`.
  chmod(root_.c_str(), static_cast<mode_t>(mode));
}

TempFolder::~TempFolder() {
  // With an error code remove_all reports a failed removal instead of throwing, which in a
  // destructor would end the program.
  std::error_code ignored;
  std::filesystem::remove_all(root_, ignored);
}

std::vector<std::string> TempFolder::entries() const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(root_))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  if (!saveFile(path, bytes)) throw std::runtime_error("cannot write " + path);
}

std::vector<uint8_t> readFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error("cannot read " + path);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), {});
}

std::string readText(const std::string& path) {
  std::vector<uint8_t> bytes = readFile(path);
  return std::string(bytes.begin(), bytes.end());
}

void writeScript(const std::string& path, const std::string& text) {
  writeFile(path, std::vector<uint8_t>(text.begin(), text.end()));
  if (chmod(path.c_str(), 0755) != 0) throw std::runtime_error("cannot make " + path + " runnable");
}

}  // namespace support
