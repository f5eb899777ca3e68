// korvo-render: renders a KOB module or a VGM log offline, to exactly the
// samples the sound device would play, as WAV, FLAC or raw samples, or (for
// a module) as a VGM register log of the same span.
//   korvo-render [--samples N | --seconds S | --loops N] [--fade S] INPUT OUTPUT
// Errors are one line on standard error: exit 2 for a usage error, 1 for
// anything else; no partial output file is left behind. A reader that closes
// the pipe of raw samples ends the render quietly, as SIGPIPE ends other
// programs.
#include <fcntl.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "interrupt.h"
#include "output_file.h"
#include "render_span.h"
#include "sample_render.h"
#include "toolkit.h"
#include "vgm_input.h"
#include "vgm_log.h"

namespace {

constexpr const char* program = "korvo-render";
constexpr int exitFailure = toolExitFailure;
constexpr int exitUsage = toolExitUsage;

int fail(int status, const std::string& message) { return toolFail(program, status, message); }

enum class OutputKind { wav, flac, raw, vgm };

bool endsWith(const std::string& text, const char* tail) {
  std::string suffix = tail;
  if (text.size() < suffix.size()) return false;
  for (size_t i = 0; i < suffix.size(); ++i) {
    char c = text[text.size() - suffix.size() + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != suffix[i]) return false;
  }
  return true;
}

bool outputKind(const std::string& output, OutputKind* kind) {
  if (output == "-")
    *kind = OutputKind::raw;
  else if (endsWith(output, ".wav"))
    *kind = OutputKind::wav;
  else if (endsWith(output, ".flac"))
    *kind = OutputKind::flac;
  else if (endsWith(output, ".vgm"))
    *kind = OutputKind::vgm;
  else
    return false;
  return true;
}

// A progress line on standard error, shown only on a terminal and only once
// the render has run for a second.
class ProgressLine {
 public:
  explicit ProgressLine(int64_t total) : total_(total), shown_(false) {
    enabled_ = isatty(STDERR_FILENO) == 1 && total > 0;
    start_ = last_ = std::chrono::steady_clock::now();
  }
  void update(int64_t done) {
    if (!enabled_) return;
    auto now = std::chrono::steady_clock::now();
    if (now - start_ < std::chrono::seconds(1) || now - last_ < std::chrono::milliseconds(200))
      return;
    last_ = now;
    if (!shown_) interruptProgressShown(true);
    shown_ = true;
    std::fprintf(stderr, "\rkorvo-render: %3d%%  %s of %s", static_cast<int>(done * 100 / total_),
                 formatTime(done).c_str(), formatTime(total_).c_str());
    std::fflush(stderr);
  }
  ~ProgressLine() {
    if (!shown_) return;
    std::fprintf(stderr, "\r\033[K");
    std::fflush(stderr);
    interruptProgressShown(false);
  }

 private:
  int64_t total_;
  bool enabled_;
  bool shown_;
  std::chrono::steady_clock::time_point start_, last_;
};

int writeVgm(korvo_song* song, const RenderSpan& span, const std::string& output) {
  // The title is the description's own bytes, as the file holds them.
  size_t length = 0;
  const char* description = korvo_get_file_text(song, KORVO_TEXT_DESCRIPTION, &length);
  std::string title = description ? std::string(description, length) : std::string();
  std::vector<uint8_t> bytes;
  std::string error;
  if (!vgmWriteLog(song, span, title, &bytes, &error)) return fail(exitFailure, error);
  PendingFile file;
  if (!pendingCreate(output, &file, &error)) return fail(exitFailure, error);
  if (int code = writeAll(file.fd, bytes.data(), bytes.size())) {
    pendingDiscard(&file);
    return fail(exitFailure,
                "cannot write \"" + toolShownText(output) + "\": " + std::strerror(code));
  }
  if (!pendingCommit(&file, &error)) return fail(exitFailure, error);
  return 0;
}

// The samples' way out: raw bytes on standard output, or a sound file
// written under a temporary name.
struct SampleOutput {
  OutputKind kind = OutputKind::raw;
  int rawFd = -1;
  PendingFile file;
  SoundFile* sound = nullptr;
  int rawFailure = 0;  // errno of a failed raw write
  std::string error;   // the reason a sound file write failed

  bool write(const int16_t* samples, size_t count) {
    if (kind == OutputKind::raw) return (rawFailure = writeRawSamples(rawFd, samples, count)) == 0;
    return soundWrite(sound, samples, count, &error);
  }
};

// Ends the program the way a closed pipe ends other programs: by SIGPIPE,
// which is ignored while the render runs so that cleaning up comes first.
[[noreturn]] void endByClosedPipe() {
  std::signal(SIGPIPE, SIG_DFL);
  std::raise(SIGPIPE);
  std::_Exit(128 + SIGPIPE);
}

// Renders the span into a sink, for a module or a VGM log.
using SpanRender =
    std::function<bool(const SampleSink& sink, const RenderProgress& progress, std::string* error)>;

int writeSamples(const SpanRender& render, const RenderSpan& span, const std::string& output,
                 OutputKind kind, int rawFd) {
  SampleOutput out;
  out.kind = kind;
  out.rawFd = rawFd;
  std::string shownOutput =
      kind == OutputKind::raw ? "standard output" : "\"" + toolShownText(output) + "\"";
  if (kind != OutputKind::raw) {
    std::string error;
    if (!pendingCreate(output, &out.file, &error)) return fail(exitFailure, error);
    SoundFormat format = kind == OutputKind::wav ? SoundFormat::wav : SoundFormat::flac;
    out.sound = soundOpen(out.file.fd, format, &error);
    if (!out.sound) {
      pendingDiscard(&out.file);
      return fail(exitFailure, "cannot write " + shownOutput + ": " + error);
    }
  }
  std::string error;
  bool written;
  {
    ProgressLine progress(span.totalSamples);
    written =
        render([&](const int16_t* samples, size_t count) { return out.write(samples, count); },
               [&](int64_t done) { progress.update(done); }, &error);
  }
  if (kind == OutputKind::raw) {
    if (out.rawFailure == EPIPE) endByClosedPipe();
    if (out.rawFailure)
      return fail(exitFailure,
                  "cannot write standard output: " + std::string(std::strerror(out.rawFailure)));
    return written ? 0 : fail(exitFailure, error);
  }
  bool closed = soundClose(out.sound, written ? &out.error : &error);
  if (!written || !closed) {
    pendingDiscard(&out.file);
    if (!out.error.empty())
      return fail(exitFailure, "cannot write " + shownOutput + ": " + out.error);
    return fail(exitFailure, error);
  }
  if (!pendingCommit(&out.file, &error)) return fail(exitFailure, error);
  return 0;
}

// A VGM log as the input: its own span, its samples through the library,
// and the reader's warnings about the file's bytes as notes.
int renderLog(const RenderRequest& request, const std::string& input, korvo_song* log,
              const std::string& output, OutputKind kind, int rawFd) {
  if (kind == OutputKind::vgm)
    return fail(exitUsage, "the input is a VGM log already; render it to .wav, .flac or -");
  for (const std::string& warning : toolWarnings(log))
    std::fprintf(stderr, "korvo-render: note: \"%s\": %s\n", toolShownText(input).c_str(),
                 toolShownText(warning).c_str());
  RenderSpan span;
  int repeats = 0;
  if (auto planError = logRenderPlan(request, log, &span, &repeats))
    return fail(exitUsage, *planError);
  SpanRender render = [&](const SampleSink& sink, const RenderProgress& progress,
                          std::string* renderError) {
    return logRenderSamples(log, span, repeats, sink, progress, renderError);
  };
  return writeSamples(render, span, output, kind, rawFd);
}

// A module as the input: the span by its length search, its samples or
// its register log.
int renderModule(const RenderRequest& request, const std::string& input, korvo_song* song,
                 const std::string& output, OutputKind kind, int rawFd) {
  RenderSpan span;
  if (std::optional<std::string> planError = renderPlan(request, song, &span))
    return fail(exitUsage, *planError);
  if (span.cutAtLimit)
    std::fprintf(stderr,
                 "korvo-render: note: \"%s\" does not come back to a line it has played within "
                 "one hour; the render is cut there\n",
                 toolShownText(input).c_str());
  SpanRender render = [&](const SampleSink& sink, const RenderProgress& progress,
                          std::string* renderError) {
    return renderSamples(song, span, sink, progress, renderError);
  };
  return kind == OutputKind::vgm ? writeVgm(song, span, output)
                                 : writeSamples(render, span, output, kind, rawFd);
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "Renders a KOB module or a VGM log to exactly the samples korvo plays: a 16-bit "
      "mono 44100 Hz WAV or FLAC file, raw samples on standard output (OUTPUT -), or, "
      "for a module, a VGM register log."};
  toolSetUp(app, program);
  RenderRequest request;
  std::string input, output;
  auto* samples =
      app.add_option("--samples", request.samples, "Render exactly N samples")->type_name("N");
  auto* seconds = app.add_option("--seconds", request.seconds, "Render round(S x 44100) samples")
                      ->type_name("S");
  auto* loops = app.add_option("--loops", request.loops,
                               "Render until the song has played N times through (default 1)")
                    ->type_name("N");
  samples->excludes(seconds)->excludes(loops);
  seconds->excludes(loops);
  app.add_option("--fade", request.fadeSeconds,
                 "Fade the last S seconds out (default 0; at most the render's length)")
      ->type_name("S");
  app.add_option("INPUT", input, "The module (.kob) or VGM log (.vgm, .vgz)")->required();
  app.add_option("OUTPUT", output, "OUTPUT.wav, OUTPUT.flac, OUTPUT.vgm or - for raw samples")
      ->required();
  if (std::optional<int> status = toolParse(app, argc, argv)) return *status;
  if (samples->count()) request.length = RenderRequest::Length::samples;
  if (seconds->count()) request.length = RenderRequest::Length::seconds;

  OutputKind kind;
  if (!outputKind(output, &kind))
    return fail(exitUsage, "OUTPUT must end in .wav, .flac or .vgm, or be - for raw samples");
  if (kind == OutputKind::vgm && request.fadeSeconds != 0)
    return fail(exitUsage, "--fade cannot be applied to a VGM register log");
  if (kind == OutputKind::raw && isatty(STDOUT_FILENO) == 1)
    return fail(exitUsage,
                "OUTPUT - writes raw samples to standard output, which is a terminal: "
                "pipe them to a program or redirect them to a file");

  // Standard output carries raw samples and nothing else: it is kept for
  // them, and the program's own standard output goes to /dev/null.
  std::fflush(stdout);
  int rawFd = dup(STDOUT_FILENO);
  int quiet = open("/dev/null", O_WRONLY);
  if (rawFd < 0 || quiet < 0 || dup2(quiet, STDOUT_FILENO) < 0)
    return fail(exitFailure, "cannot set up standard output");
  close(quiet);
  // A closed pipe shows as a failed write (EPIPE), so that the render is
  // taken down before the program ends (endByClosedPipe).
  std::signal(SIGPIPE, SIG_IGN);

  // A log cannot become a log: refused before the file is read whole.
  int probed = toolProbeFile(input.c_str());
  if (kind == OutputKind::vgm && (probed == KORVO_FORMAT_VGM || probed == KORVO_FORMAT_VGZ)) {
    close(rawFd);
    return fail(exitUsage, "the input is a VGM log already; render it to .wav, .flac or -");
  }
  korvo_song* song = nullptr;
  std::string error;
  if (!toolOpenSong(input.c_str(), &song, &error)) {
    close(rawFd);
    return fail(exitFailure, error);
  }
  korvo_info info;
  korvo_get_info(song, &info);
  int status = info.format == KORVO_FORMAT_VGM
                   ? renderLog(request, input, song, output, kind, rawFd)
                   : renderModule(request, input, song, output, kind, rawFd);
  korvo_close(song);
  close(rawFd);
  return status;
}
