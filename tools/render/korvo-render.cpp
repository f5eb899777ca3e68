// korvo-render: renders a KOB module or a VGM log offline, to exactly the
// samples the sound device would play, as WAV, FLAC or raw samples (mono,
// or stereo with the channels panned), as one file per channel (stems), or
// (for a module) as a VGM register log of the same span; and a collection
// of files into a folder on every core.
//   korvo-render [OPTIONS] INPUT OUTPUT
//   korvo-render [OPTIONS] --stems PATTERN INPUT
//   korvo-render [OPTIONS] -o DIR [--format F] [--jobs N] INPUT...
// Errors are one line on standard error: exit 2 for a usage error, 1 for
// anything else; no partial output file is left behind. A reader that closes
// the pipe of raw samples ends the render quietly, as SIGPIPE ends other
// programs.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "channel_options.h"
#include "folder_render.h"
#include "interrupt.h"
#include "render_job.h"
#include "toolkit.h"

namespace {

constexpr const char* program = "korvo-render";
constexpr int exitFailure = toolExitFailure;
constexpr int exitUsage = toolExitUsage;

int fail(int status, const std::string& message) { return toolFail(program, status, message); }
int usage(const std::string& message) { return fail(exitUsage, message + " (see --help)"); }

// The three forms of the command line, in place of CLI11's one usage line.
const std::string usageLines = std::string("Usage: ") + program +
                               " [OPTIONS] INPUT OUTPUT\n       " + program +
                               " [OPTIONS] --stems PATTERN INPUT\n       " + program +
                               " [OPTIONS] -o DIR [--format F] [--jobs N] INPUT...\n";

// What the command line says beside the job itself.
struct Command {
  std::vector<std::string> files;
  std::string mute, solo, stereo, folder, format = "wav";
  int jobs = 0;
  bool muted = false, soloed = false, panned = false, inFolder = false, formatted = false,
       threaded = false;
};

// The channel options into the job; the error line, if any.
std::optional<std::string> channelChoices(const Command& command, RenderJob* job) {
  unsigned mask = KORVO_ALL_CHANNELS;
  if (command.soloed)
    if (auto error = channelListMask("--solo", command.solo, &mask)) return error;
  if (command.muted) {
    unsigned muted = 0;
    if (auto error = channelListMask("--mute", command.mute, &muted)) return error;
    mask &= ~muted;
  }
  job->channelMask = mask;
  if (command.panned)
    if (auto error = stereoWidthOf(command.stereo, &job->stereoWidth)) return error;
  if (!job->stemPattern.empty()) {
    if (auto error = stemPatternCheck(job->stemPattern)) return error;
    if (mask == 0)
      return std::string("--stems: every channel is left out, so no file would be written");
    if (command.panned)
      return std::string("--stems writes each channel in mono: leave out --stereo");
  }
  return std::nullopt;
}

// What an output of `kind` cannot take from the job.
std::optional<std::string> refusedFor(OutputKind kind, const RenderJob& job,
                                      const Command& command) {
  if (kind != OutputKind::vgm) return std::nullopt;
  if (job.request.fadeSeconds != 0) return "--fade cannot be applied to a VGM register log";
  if (job.stereoWidth >= 0 || !job.stemPattern.empty())
    return "a VGM register log has no channels of its own to pan or to split: --stereo and "
           "--stems write .wav, .flac or raw samples";
  if (command.muted || command.soloed)
    return "a VGM register log holds every channel's writes: --mute and --solo write .wav, "
           ".flac or raw samples";
  return std::nullopt;
}

// A folder render: the inputs, their outputs' names told apart.
int runFolder(const RenderJob& job, const Command& command, int stdoutFd) {
  OutputKind kind;
  if (command.format == "wav" || command.format == "flac" || command.format == "raw" ||
      command.format == "vgm")
    outputKindOf("." + command.format, &kind);
  else
    return usage("--format takes wav, flac, raw or vgm, not \"" + toolShownText(command.format) +
                 "\"");
  if (command.threaded && (command.jobs < 1 || command.jobs > interruptGuardSlots))
    return usage("--jobs takes 1 to " + std::to_string(interruptGuardSlots) + " threads");
  if (!job.stemPattern.empty()) return usage("--stems names its own files: leave out -o");
  if (auto refused = refusedFor(kind, job, command)) return fail(exitUsage, *refused);
  if (command.files.empty()) return usage("INPUT is required");
  std::map<std::string, std::string> outputs;
  for (const std::string& input : command.files) {
    auto [at, fresh] = outputs.emplace(folderOutputName(command.folder, input, kind), input);
    if (!fresh)
      return fail(exitUsage, "\"" + toolShownText(at->second) + "\" and \"" + toolShownText(input) +
                                 "\" would both be rendered to \"" + toolShownText(at->first) +
                                 "\"");
  }
  struct stat folder;
  const std::string into = "cannot write into \"" + toolShownText(command.folder) + "\": ";
  if (stat(command.folder.c_str(), &folder) != 0)
    return fail(exitFailure, into + std::strerror(errno));
  if (!S_ISDIR(folder.st_mode)) return fail(exitFailure, into + "not a folder");
  int jobs = command.threaded ? command.jobs : folderDefaultJobs();
  return renderFolder(job, command.files, command.folder, kind, jobs, stdoutFd);
}

// One input: to one OUTPUT, or to the stems' files.
int runOne(const RenderJob& job, const Command& command, int rawFd) {
  if (command.formatted || command.threaded)
    return usage(std::string(command.formatted ? "--format" : "--jobs") +
                 " is for a render into a folder (-o DIR)");
  const bool stems = !job.stemPattern.empty();
  const size_t wanted = stems ? 1 : 2;
  if (command.files.empty()) return usage("INPUT is required");
  if (command.files.size() < wanted) return usage("OUTPUT is required");
  if (command.files.size() > wanted)
    return usage(stems ? "--stems writes the files its pattern names: give INPUT alone"
                       : "unexpected argument \"" + toolShownText(command.files[2]) + "\"");
  const std::string& input = command.files[0];
  const std::string output = stems ? job.stemPattern : command.files[1];
  OutputKind kind;
  if (!outputKindOf(output, &kind) || (stems && output == "-"))
    return fail(exitUsage, stems ? "--stems: the pattern must end in .wav, .flac or .raw"
                                 : "OUTPUT must end in .wav, .flac, .raw or .vgm, or be - for raw "
                                   "samples");
  if (auto refused = refusedFor(kind, job, command)) return fail(exitUsage, *refused);
  if (kind == OutputKind::raw && !stems && isatty(rawFd) == 1)
    return fail(exitUsage,
                "OUTPUT - writes raw samples to standard output, which is a terminal: "
                "pipe them to a program or redirect them to a file");
  int64_t samples = 0;
  return renderFile(job, input, output, kind, output == "-" ? rawFd : -1, RenderReport(), &samples);
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "Renders a KOB module or a VGM log to exactly the samples korvo plays: a "
      "16-bit 44100 Hz WAV or FLAC file, mono or stereo, raw samples on standard output "
      "(OUTPUT -), one file per channel, or, for a module, a VGM register log; or several "
      "files into a folder."};
  toolSetUp(app, program, usageLines);
  RenderJob job;
  Command command;
  RenderRequest& request = job.request;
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
  auto* mute = app.add_option("--mute", command.mute,
                              "Leave out the channels of LIST (1 to 9, comma-separated)")
                   ->type_name("LIST");
  auto* solo =
      app.add_option("--solo", command.solo, "Hear only the channels of LIST")->type_name("LIST");
  auto* stereo = app.add_option("--stereo", command.stereo,
                                "Render in stereo, the channels spread over WIDTH (0 to 100, "
                                "default 100; 0 is mono on both sides)")
                     ->type_name("[WIDTH]");
  app.add_option("--stems", job.stemPattern,
                 "One file per channel that sounds, named by PATTERN (its %d the channel's "
                 "number), from one pass")
      ->type_name("PATTERN");
  auto* folder = app.add_option("-o,--output-dir", command.folder,
                                "Render every INPUT into DIR, each named after its input")
                     ->type_name("DIR");
  auto* format =
      app.add_option("--format", command.format, "With -o: wav (default), flac, raw or vgm")
          ->type_name("F");
  auto* jobs = app.add_option("--jobs", command.jobs,
                              "With -o: render N files at once (default: one a core)")
                   ->type_name("N");
  app.add_option("FILES", command.files,
                 "INPUT (a module .kob, a log .vgm or .vgz) and OUTPUT (.wav, .flac, .raw, .vgm or "
                 "- for raw samples); with -o, the inputs")
      ->type_name("");
  std::vector<std::string> args = joinStereoWidth(argc, argv);
  std::vector<char*> joined;
  for (std::string& arg : args) joined.push_back(arg.data());
  if (std::optional<int> status = toolParse(app, static_cast<int>(joined.size()), joined.data()))
    return *status;
  if (samples->count()) request.length = RenderRequest::Length::samples;
  if (seconds->count()) request.length = RenderRequest::Length::seconds;
  command.muted = mute->count() > 0;
  command.soloed = solo->count() > 0;
  command.panned = stereo->count() > 0;
  command.inFolder = folder->count() > 0;
  command.formatted = format->count() > 0;
  command.threaded = jobs->count() > 0;
  if (auto error = channelChoices(command, &job)) return fail(exitUsage, *error);

  // Standard output carries raw samples (or a folder render's summary)
  // and nothing else: it is kept for them, and the program's own standard
  // output goes to /dev/null.
  std::fflush(stdout);
  int rawFd = dup(STDOUT_FILENO);
  int quiet = open("/dev/null", O_WRONLY);
  if (rawFd < 0 || quiet < 0 || dup2(quiet, STDOUT_FILENO) < 0)
    return fail(exitFailure, "cannot set up standard output");
  close(quiet);
  // A closed pipe shows as a failed write (EPIPE), so that the render is
  // taken down before the program ends.
  std::signal(SIGPIPE, SIG_IGN);
  int status = command.inFolder ? runFolder(job, command, rawFd) : runOne(job, command, rawFd);
  close(rawFd);
  return status;
}
