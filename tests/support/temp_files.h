// Test support: a scratch folder removed with everything in it, and whole
// files written and read back in one call. Shared by every test that works
// with files on disk.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace support {

// A fresh folder, by default under the system's temporary folder ($TMPDIR or
// /tmp), removed with its contents at the end of the scope.
class TempFolder {
 public:
  // `parent` empty: the system's temporary folder. `mode` is applied to the
  // new folder (mkdtemp makes it 0700).
  explicit TempFolder(const std::string& parent = "", unsigned mode = 0700);
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& root() const { return root_; }
  std::string path(const std::string& name) const { return root_ + "/" + name; }
  // The names of the entries in the folder, sorted (hidden ones included).
  std::vector<std::string> entries() const;

 private:
  std::string root_;
};

// Both throw std::runtime_error naming the file when it cannot be written or
// read, so a test never goes on with a fixture that is not there.
void writeFile(const std::string& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> readFile(const std::string& path);
std::string readText(const std::string& path);
// A script (or any program text) that may be run: written, then mode 0755.
void writeScript(const std::string& path, const std::string& text);

}  // namespace support
