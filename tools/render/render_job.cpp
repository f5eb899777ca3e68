// One file's render: the span, the samples (mono, stereo or the stems) or
// the register log, and the output files written under temporary names.
#include "render_job.h"

#include <korvo.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <utility>
#include <vector>

#include "channel_options.h"
#include "interrupt.h"
#include "output_file.h"
#include "sample_render.h"
#include "toolkit.h"
#include "vgm_input.h"
#include "vgm_log.h"

namespace {

constexpr int exitFailure = toolExitFailure;
constexpr int exitUsage = toolExitUsage;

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

std::string quoted(const std::string& name) { return "\"" + toolShownText(name) + "\""; }

// Whether `output` is the file `input` is (the same name, a link to it or
// another link of it): renamed into place, the output would replace the
// song it was made from.
bool isInputFile(const std::string& input, const std::string& output) {
  struct stat in, out;
  return stat(input.c_str(), &in) == 0 && stat(output.c_str(), &out) == 0 &&
         in.st_dev == out.st_dev && in.st_ino == out.st_ino;
}

// The line that refuses an output naming the input, or "".
std::string inputOverwritten(const RenderJob& job, const std::string& input,
                             const std::string& output, int rawFd) {
  std::vector<std::string> names;
  if (!job.stemPattern.empty())
    for (int c = 0; c < KORVO_CHANNELS; ++c) names.push_back(stemFileName(job.stemPattern, c + 1));
  else if (rawFd < 0)
    names.push_back(output);
  for (const std::string& name : names)
    if (isInputFile(input, name))
      return "cannot write " + quoted(name) + ": it is the input file, which it would replace";
  return "";
}

// A progress line on standard error, shown only on a terminal and only once
// the render has run for a second.
class ProgressLine {
 public:
  ProgressLine(int64_t total, bool wanted) : total_(total), shown_(false) {
    enabled_ = wanted && isatty(STDERR_FILENO) == 1 && total > 0;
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

// The progress of a render: the line, and a stop when a signal is kept for
// the threads (interruptDefer).
RenderProgress progressOf(ProgressLine& line) {
  return [&line](int64_t done) {
    line.update(done);
    return !interruptPending();
  };
}

// Ends the program the way a closed pipe ends other programs: by SIGPIPE,
// which is ignored while the render runs so that cleaning up comes first.
[[noreturn]] void endByClosedPipe() {
  std::signal(SIGPIPE, SIG_DFL);
  std::raise(SIGPIPE);
  std::_Exit(128 + SIGPIPE);
}

/*
** Where one stream of samples goes: raw bytes to a descriptor (standard
** output, or a .raw file), or a sound file; every file but standard output
** is written under a temporary name until it is complete.
*/
struct SampleFile {
  OutputKind kind = OutputKind::raw;
  std::string shown;  // its name as the messages give it
  int rawFd = -1;
  PendingFile file;
  SoundFile* sound = nullptr;
  int rawFailure = 0;  // errno of a failed raw write
  std::string error;   // the reason a sound file write failed

  // Opens the file (raw to `fd` when it is 0 or more); false with the line.
  bool open(OutputKind outputKind, const std::string& path, int fd, int channels,
            std::string* line) {
    kind = outputKind;
    rawFd = fd;
    shown = fd >= 0 ? "standard output" : quoted(path);
    if (fd >= 0) return true;
    if (!pendingCreate(path, &file, line)) return false;
    if (kind == OutputKind::raw) {
      rawFd = file.fd;
      return true;
    }
    SoundFormat format = kind == OutputKind::wav ? SoundFormat::wav : SoundFormat::flac;
    sound = soundOpen(file.fd, format, &error, channels);
    if (sound) return true;
    pendingDiscard(&file);
    *line = "cannot write " + shown + ": " + error;
    return false;
  }
  bool write(const int16_t* samples, size_t count) {
    if (!sound) return (rawFailure = writeRawSamples(rawFd, samples, count)) == 0;
    return soundWrite(sound, samples, count, &error);
  }
  // The line of a failed write, or "".
  std::string failure() const {
    if (rawFailure) return "cannot write " + shown + ": " + std::strerror(rawFailure);
    if (!error.empty()) return "cannot write " + shown + ": " + error;
    return "";
  }
  // Finishes the file and puts it in place; false with the line.
  bool finish(std::string* line) {
    if (file.fd < 0) return true;  // standard output
    bool closed = !sound || soundClose(sound, &error);
    sound = nullptr;
    if (!closed) {
      *line = failure();
      pendingDiscard(&file);
      return false;
    }
    return pendingCommit(&file, line);
  }
  void discard() {
    if (sound) {
      std::string ignored;
      soundClose(sound, &ignored);
      sound = nullptr;
    }
    pendingDiscard(&file);
  }
};

// Renders the span into a sink, for a module or a log alike.
using SpanRender =
    std::function<bool(const SampleSink& sink, const RenderProgress& progress, std::string* error)>;

int writeSamples(const RenderJob& job, const RenderSpan& span, korvo_song* song,
                 const std::string& output, OutputKind kind, int rawFd,
                 const RenderReport& report) {
  const int channels = job.stereoWidth >= 0 ? 2 : 1;
  SampleFile out;
  std::string line;
  if (!out.open(kind, output, rawFd, channels, &line)) return report.fail(exitFailure, line);
  std::string error;
  bool written;
  {
    ProgressLine progress(span.totalSamples, job.showProgress);
    written = renderSamples(
        song, span, [&](const int16_t* samples, size_t count) { return out.write(samples, count); },
        progressOf(progress), &error, channels);
  }
  if (out.rawFailure == EPIPE && out.file.fd < 0) endByClosedPipe();
  if (!written) {
    out.discard();
    std::string failure = out.failure();
    return report.fail(exitFailure, failure.empty() ? error : failure);
  }
  if (!out.finish(&line)) return report.fail(exitFailure, line);
  return 0;
}

/*
** The stems: one pass of the song gives all nine channels, each written to
** the file the pattern names for it. A channel the mask leaves out gets no
** file; one that stays silent through the span loses its file at the end,
** and one line names those.
*/
int writeStems(const RenderJob& job, const RenderSpan& span, korvo_song* song, OutputKind kind,
               const RenderReport& report) {
  SampleFile files[KORVO_CHANNELS];
  bool sounds[KORVO_CHANNELS] = {};
  auto heard = [&](int c) { return ((job.channelMask >> c) & 1) != 0; };
  auto discardAll = [&] {
    for (SampleFile& file : files) file.discard();
  };
  std::string line;
  for (int c = 0; c < KORVO_CHANNELS; ++c) {
    if (heard(c) && !files[c].open(kind, stemFileName(job.stemPattern, c + 1), -1, 1, &line)) {
      discardAll();
      return report.fail(exitFailure, line);
    }
  }
  std::string error;
  bool written;
  {
    ProgressLine progress(span.totalSamples, job.showProgress);
    written = renderStems(
        song, span,
        [&](const int16_t* const* stems, size_t count) {
          for (int c = 0; c < KORVO_CHANNELS; ++c) {
            if (!heard(c)) continue;
            for (size_t i = 0; i < count && !sounds[c]; ++i) sounds[c] = stems[c][i] != 0;
            if (!files[c].write(stems[c], count)) return false;
          }
          return true;
        },
        progressOf(progress), &error);
  }
  if (!written) {
    for (const SampleFile& file : files)
      if (!file.failure().empty()) error = file.failure();
    discardAll();
    return report.fail(exitFailure, error);
  }
  std::string silent;
  int silentCount = 0;
  for (int c = 0; c < KORVO_CHANNELS; ++c) {
    if (!heard(c)) continue;
    if (!sounds[c]) {
      files[c].discard();
      silent += (silentCount++ ? ", " : "") + std::to_string(c + 1);
    } else if (!files[c].finish(&line)) {
      discardAll();
      return report.fail(exitFailure, line);
    }
  }
  if (silentCount > 0)
    report.note(std::string(silentCount == 1 ? "channel " : "channels ") + silent +
                (silentCount == 1 ? " is" : " are") + " silent: no file for " +
                (silentCount == 1 ? "it" : "them"));
  return 0;
}

int writeVgm(korvo_song* song, const RenderSpan& span, const std::string& output,
             const RenderReport& report) {
  // The title is the description's own bytes, as the file holds them.
  size_t length = 0;
  const char* description = korvo_get_file_text(song, KORVO_TEXT_DESCRIPTION, &length);
  std::string title = description ? std::string(description, length) : std::string();
  std::vector<uint8_t> bytes;
  std::string error;
  if (!vgmWriteLog(song, span, title, &bytes, &error)) return report.fail(exitFailure, error);
  // A log is made whole before it is written: after an interrupt it is
  // not begun.
  if (interruptPending()) return exitFailure;
  PendingFile file;
  if (!pendingCreate(output, &file, &error)) return report.fail(exitFailure, error);
  if (int code = writeAll(file.fd, bytes.data(), bytes.size())) {
    pendingDiscard(&file);
    return report.fail(exitFailure, "cannot write " + quoted(output) + ": " + std::strerror(code));
  }
  if (!pendingCommit(&file, &error)) return report.fail(exitFailure, error);
  return 0;
}

// The span of the song: a log's by its own lengths (its loop repeated by
// its repeat count), a module's by its length search.
bool planSpan(const RenderJob& job, const std::string& input, korvo_song* song, bool log,
              const RenderReport& report, RenderSpan* span, int* status) {
  std::optional<std::string> planError;
  if (log) {
    int repeats = 0;
    planError = logRenderPlan(job.request, song, span, &repeats);
    korvo_set_repeat(song, repeats);
  } else {
    planError = renderPlan(job.request, song, span);
  }
  if (planError) {
    *status = report.fail(exitUsage, *planError);
    return false;
  }
  if (span->cutAtLimit && !log)
    report.note(quoted(input) +
                " does not come back to a line it has played within one hour; the render is "
                "cut there");
  return true;
}

}  // namespace

bool outputKindOf(const std::string& name, OutputKind* kind) {
  if (name == "-")
    *kind = OutputKind::raw;
  else if (endsWith(name, ".wav"))
    *kind = OutputKind::wav;
  else if (endsWith(name, ".flac"))
    *kind = OutputKind::flac;
  else if (endsWith(name, ".raw"))
    *kind = OutputKind::raw;
  else if (endsWith(name, ".vgm"))
    *kind = OutputKind::vgm;
  else
    return false;
  return true;
}

RenderReport::RenderReport(std::string input, std::string* held)
    : input_(std::move(input)), held_(held) {}

void RenderReport::say(const std::string& line) const {
  if (held_)
    *held_ += line;
  else
    std::fputs(line.c_str(), stderr);
}

int RenderReport::fail(int status, const std::string& message) const {
  // After an interrupt kept for the threads, the renders it stops say nothing.
  if (interruptPending()) return status;
  std::string named = input_.empty() || message.find(quoted(input_)) != std::string::npos
                          ? message
                          : quoted(input_) + ": " + message;
  say("korvo-render: " + named + "\n");
  return status;
}

void RenderReport::note(const std::string& message) const {
  say("korvo-render: note: " + message + "\n");
}

int renderFile(const RenderJob& job, const std::string& input, const std::string& output,
               OutputKind kind, int rawFd, const RenderReport& report, int64_t* samples) {
  // A log cannot become a log: refused before the file is read whole.
  int probed = toolProbeFile(input.c_str());
  if (kind == OutputKind::vgm && (probed == KORVO_FORMAT_VGM || probed == KORVO_FORMAT_VGZ))
    return report.fail(exitUsage, "the input is a VGM log already; render it to .wav, .flac or -");
  std::string overwritten = inputOverwritten(job, input, output, rawFd);
  if (!overwritten.empty()) return report.fail(exitFailure, overwritten);
  korvo_song* song = nullptr;
  std::string error;
  if (!toolOpenSong(input.c_str(), &song, &error)) return report.fail(exitFailure, error);
  korvo_info info;
  korvo_get_info(song, &info);
  const bool log = info.format == KORVO_FORMAT_VGM;
  if (log)
    for (const std::string& warning : toolWarnings(song))
      report.note(quoted(input) + ": " + toolShownText(warning));
  korvo_set_channel_mask(song, job.channelMask);
  if (job.stereoWidth >= 0) korvo_set_stereo_width(song, job.stereoWidth);
  RenderSpan span;
  int status = 0;
  if (planSpan(job, input, song, log, report, &span, &status)) {
    if (!job.stemPattern.empty())
      status = writeStems(job, span, song, kind, report);
    else if (kind == OutputKind::vgm)
      status = writeVgm(song, span, output, report);
    else
      status = writeSamples(job, span, song, output, kind, rawFd, report);
  }
  korvo_close(song);
  if (status == 0) *samples = span.totalSamples;
  return status;
}
