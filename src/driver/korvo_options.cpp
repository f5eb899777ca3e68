// The korvo program's command line: its options and its files, read in one
// pass, and the help text that describes them.
#include <cstring>
#include <string>

#include "driver.h"

namespace {

bool isOption(const char* word, const char* shortName, const char* longName) {
  return (shortName && std::strcmp(word, shortName) == 0) || std::strcmp(word, longName) == 0;
}

}  // namespace

/*
** Options come before, between or after the files; "--" ends them, so that
** every word after it is a file ("-" and "--help" included). The first of
** --help and --version wins over everything after it, as in the tools; any
** other word that starts with "-" and is not "-" alone is an unknown option.
*/
KorvoCommand korvoReadCommandLine(int argc, char** argv, KorvoOptions* options,
                                  std::string* problem) {
  *options = KorvoOptions{};
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const char* word = argv[i] ? argv[i] : "";
    if (optionsEnded || word[0] != '-' || std::strcmp(word, "-") == 0) {
      options->files.emplace_back(word);
      continue;
    }
    if (std::strcmp(word, "--") == 0) {
      optionsEnded = true;
    } else if (isOption(word, "-h", "--help")) {
      return KorvoCommand::help;
    } else if (isOption(word, "-V", "--version")) {
      return KorvoCommand::version;
    } else if (isOption(word, nullptr, "--hold")) {
      options->hold = true;
    } else {
      *problem = std::string("unknown option \"") + word + "\" (korvo --help lists them)";
      return KorvoCommand::badOption;
    }
  }
  if (options->files.empty() || options->files[0].empty()) {
    *problem = "Usage: korvo [OPTIONS] FILE... (korvo --help tells more)";
    return KorvoCommand::noFile;
  }
  return KorvoCommand::play;
}

const char* const korvoHelpText =
    "Usage: korvo [OPTIONS] FILE\n"
    "Plays a KOB module or a VGM register log (.vgm, .vgz; told by its first\n"
    "bytes) through the sound device until a key is pressed, or until SIGINT,\n"
    "SIGTERM or SIGHUP. In the background of a terminal it plays without\n"
    "reading keys until it is brought to the foreground.\n"
    "On a terminal, a status display below its lines shows the time, the song's\n"
    "place and each channel's level as they are heard (modules only).\n"
    "\n"
    "Options:\n"
    "  -h, --help     show this help and exit\n"
    "  -V, --version  show the version and exit\n"
    "  --hold         after a refusal, wait for a key before ending (for a\n"
    "                 terminal window that would close at once)\n"
    "  --             every word after it is a file\n"
    "\n"
    "Environment:\n"
    "  KORVO_STATS      when set and not empty: the underruns after playing, on\n"
    "                   standard error\n"
    "  SDL_AUDIODRIVER  the audio driver to use (pulseaudio, alsa, dummy, ...)\n"
    "  NO_COLOR         when set and not empty: the status display on a terminal\n"
    "                   without colours (TERM=dumb: one plain line)\n"
    "\n"
    "A refusal is one line on standard error, naming the file. Exit status: 0\n"
    "played, 1 a file or the sound device failed, 2 usage error; ended by a\n"
    "signal, korvo ends by that signal (130 for Ctrl-C in a shell).\n";
