// The korvo program's command line: its options and its files, read in one
// pass, and the help text that describes them.
#include <string>

#include "driver.h"

namespace {

// A whole number from `first` to `last`, all of `text`.
bool readNumber(const std::string& text, int first, int last, int* number) {
  if (text.empty() || text.size() > 9) return false;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  if (value < first || value > last) return false;
  *number = value;
  return true;
}

}  // namespace

/*
** Options come before, between or after the files; "--" ends them, so that
** every word after it is a file ("-" and "--help" included). The first of
** --help and --version wins over everything after it, as in the tools; any
** other word that starts with "-" and is not "-" alone is an unknown option.
** An option's value follows it as the next word or after "=".
*/
KorvoCommand korvoReadCommandLine(int argc, char** argv, KorvoOptions* options,
                                  std::string* problem) {
  *options = KorvoOptions{};
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    std::string word = argv[i] ? argv[i] : "";
    if (optionsEnded || word.size() < 2 || word[0] != '-') {
      options->files.push_back(word);
      continue;
    }
    std::string value;
    bool valueGiven = false;
    if (size_t equals = word.find('='); word.rfind("--", 0) == 0 && equals != std::string::npos) {
      value = word.substr(equals + 1);
      word.resize(equals);
      valueGiven = true;
    }
    auto takeValue = [&]() {
      if (!valueGiven && i + 1 < argc && argv[i + 1]) {
        value = argv[++i];
        valueGiven = true;
      }
      return valueGiven;
    };
    auto refuse = [&](const std::string& why) {
      *problem = why + " (korvo --help lists the options)";
      return KorvoCommand::badOption;
    };
    if (word == "--" && !valueGiven) {
      optionsEnded = true;
    } else if (word == "-h" || word == "--help") {
      return KorvoCommand::help;
    } else if (word == "-V" || word == "--version") {
      return KorvoCommand::version;
    } else if (word == "--hold") {
      options->hold = true;
    } else if (word == "--loops") {
      if (!takeValue() || !readNumber(value, 1, 1000000, &options->loops))
        return refuse("--loops needs a number of passes from 1 on, not \"" + value + "\"");
    } else if (word == "--forever") {
      options->forever = true;
    } else if (word == "--shuffle") {
      options->shuffle = true;
    } else {
      return refuse("unknown option \"" + word + "\"");
    }
    if (valueGiven && word != "--loops") return refuse(word + " takes no value");
  }
  if (options->loops > 0 && options->forever) {
    *problem = "--loops and --forever cannot both be given";
    return KorvoCommand::badOption;
  }
  if (options->files.empty() || options->files[0].empty()) {
    *problem = "Usage: korvo [OPTIONS] FILE... (korvo --help tells more)";
    return KorvoCommand::noFile;
  }
  return KorvoCommand::play;
}

const char* const korvoHelpText =
    "Usage: korvo [OPTIONS] FILE...\n"
    "Plays KOB modules and VGM register logs (.vgm, .vgz; told by their first\n"
    "bytes) through the sound device, one after the other. One file with no\n"
    "option loops until a key is pressed; several files play once through each.\n"
    "SIGINT, SIGTERM and SIGHUP end playback and then korvo, by that signal.\n"
    "In the background of a terminal it plays without reading keys until it is\n"
    "brought to the foreground. On a terminal, a status display below its lines\n"
    "shows the time, the song's place and each channel's level as they are heard.\n"
    "\n"
    "Options:\n"
    "  --loops N      play each file N times through its loop, then the next\n"
    "  --forever      loop each file until a key moves on (one file: the default)\n"
    "  --shuffle      play the files in a random order\n"
    "  --hold         after a refusal, wait for a key before ending (for a\n"
    "                 terminal window that would close at once)\n"
    "  -h, --help     show this help and exit\n"
    "  -V, --version  show the version and exit\n"
    "  --             every word after it is a file\n"
    "\n"
    "Environment:\n"
    "  KORVO_STATS      when set and not empty: the underruns after playing, on\n"
    "                   standard error\n"
    "  SDL_AUDIODRIVER  the audio driver to use (pulseaudio, alsa, dummy, ...)\n"
    "  NO_COLOR         when set and not empty: the status display on a terminal\n"
    "                   without colours (TERM=dumb: one plain line)\n"
    "\n"
    "A refusal is one line on standard error, naming the file; in a list korvo\n"
    "goes on to the next file. Exit status: 0 played, 1 a file or the sound\n"
    "device failed, 2 usage error; ended by a signal, korvo ends by that signal\n"
    "(130 for Ctrl-C in a shell).\n";
