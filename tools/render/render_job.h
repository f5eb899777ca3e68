// One render of korvo-render: a module or a log, opened through libkorvo,
// to one output file (WAV, FLAC, raw samples or a VGM register log) or to
// the files of its channels' stems, with the length, the fade and the
// channel choices of the command line. The same for a file of a folder
// render on any thread as for the program's one file.
#pragma once

#include <cstdint>
#include <string>

#include "render_span.h"

enum class OutputKind { wav, flac, raw, vgm };

// The kind an output's name asks for by its ending (.wav, .flac, .raw,
// .vgm, in any case); false for any other. "-" is raw standard output.
bool outputKindOf(const std::string& name, OutputKind* kind);

// What every file of a run is rendered with.
struct RenderJob {
  RenderRequest request;
  unsigned channelMask = 0x1FF;  // the library's channel bits heard
  int stereoWidth = -1;          // 0..100 for a stereo render, -1 for mono
  std::string stemPattern;       // one file per channel when not empty
  bool showProgress = true;      // a progress line on a terminal
};

/*
** How a render speaks: one line for each failure and each note,
** "korvo-render: ...", on standard error, or kept in `held` (each line
** with its newline) for the caller to write when it chooses. When `input`
** is given (a file among several), a line that does not name the input
** already names it first.
*/
class RenderReport {
 public:
  explicit RenderReport(std::string input = "", std::string* held = nullptr);
  int fail(int status, const std::string& message) const;
  void note(const std::string& message) const;

 private:
  void say(const std::string& line) const;
  std::string input_;
  std::string* held_;
};

/*
** Renders `input` to `output` of `kind` (raw: to the descriptor rawFd, or
** to a file of that name when rawFd is -1), or to its stems when the job
** has a pattern. Returns the exit status (0, toolExitFailure or
** toolExitUsage) after reporting any failure; *samples is the length of
** the render when it succeeds.
*/
int renderFile(const RenderJob& job, const std::string& input, const std::string& output,
               OutputKind kind, int rawFd, const RenderReport& report, int64_t* samples);
