// Test helpers for the tools: running a program with arguments and
// capturing its exit status and output, and reading sound files back. The
// scratch folder and file helpers are the shared ones of tests/support.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "child_process.h"
#include "temp_files.h"

using support::readFile;
using support::TempFolder;
using support::writeFile;

struct ToolResult {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

// Runs `program` with `args` and standard input from /dev/null, in the
// folder `folder` when it is given; standard output goes to the result, or
// to the file `stdoutPath` when it is given.
ToolResult runTool(const std::string& program, const std::vector<std::string>& args,
                   const std::string& stdoutPath = "", const std::string& folder = "");

// A refusal as the tools make one: exit `status`, one line on standard
// error, "<program>: ..." holding `says`, and nothing on standard output.
void expectRefusal(const ToolResult& r, int status, const std::string& program,
                   const std::string& says);

// Starts `program` with `args` and its output discarded, without waiting;
// waitTool returns its exit status (128 + signal when a signal ended it).
int startTool(const std::string& program, const std::vector<std::string>& args);
int waitTool(int pid);

// The samples of a 16-bit sound file, through libsndfile; `rate` and
// `channels` are filled in when given.
std::vector<int16_t> readSound(const std::string& path, int* rate = nullptr,
                               int* channels = nullptr);
