// Test helpers for the tools: running a program with arguments and
// capturing its exit status and output, a scratch folder removed after the
// test, reading sound files back, and writing built modules to files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ToolResult {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

// Runs `program` with `args`; standard output goes to the result, or to the
// file `stdoutPath` when it is given.
ToolResult runTool(const std::string& program, const std::vector<std::string>& args,
                   const std::string& stdoutPath = "");

// Starts `program` with `args` and its output discarded, without waiting;
// waitTool returns its exit status (128 + signal when a signal ended it).
int startTool(const std::string& program, const std::vector<std::string>& args);
int waitTool(int pid);

class ScratchFolder {
 public:
  ScratchFolder();
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  std::string path(const std::string& name) const { return root_ + "/" + name; }
  // The names of the entries in the folder, sorted (hidden ones included).
  std::vector<std::string> entries() const;

 private:
  std::string root_;
};

void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> readBytes(const std::string& path);
// The samples of a 16-bit sound file, through libsndfile; `rate` and
// `channels` are filled in when given.
std::vector<int16_t> readSound(const std::string& path, int* rate = nullptr,
                               int* channels = nullptr);
