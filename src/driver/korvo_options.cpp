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

/*
** A list of channels, 1 to 9, each once or more, comma-separated: bit c - 1
** of the mask for channel c. False for an empty list or entry, or anything
** else.
*/
bool readChannels(const std::string& text, unsigned* mask) {
  *mask = 0;
  size_t at = 0;
  for (;;) {
    size_t comma = text.find(',', at);
    std::string entry = text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    int channel = 0;
    if (!readNumber(entry, 1, 9, &channel)) return false;
    *mask |= 1u << (channel - 1);
    if (comma == std::string::npos) return true;
    at = comma + 1;
  }
}

bool isNumber(const char* word) {
  int ignored = 0;
  return word && readNumber(word, 0, 1000000, &ignored);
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
    } else if (word == "--keys") {
      options->keys = true;
    } else if (word == "--mute" || word == "--solo") {
      unsigned listed = 0;
      if (!takeValue() || !readChannels(value, &listed))
        return refuse(word.append(" needs channels from 1 to 9, comma-separated, not \"")
                          .append(value)
                          .append("\""));
      options->channelMask &= word == "--mute" ? ~listed : listed;
      options->channelsGiven = true;
    } else if (word == "--stereo") {
      // The width is optional: the next word is it when it is a number.
      if (!valueGiven && i + 1 < argc && isNumber(argv[i + 1])) takeValue();
      options->stereoWidth = 100;
      if (valueGiven && !readNumber(value, 0, 100, &options->stereoWidth))
        return refuse("--stereo takes a width from 0 to 100, not \"" + value + "\"");
    } else {
      return refuse("unknown option \"" + word + "\"");
    }
    bool takesValue = word == "--loops" || word == "--mute" || word == "--solo" || word == "--stereo";
    if (valueGiven && !takesValue) return refuse(word + " takes no value");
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
    "  --mute LIST    leave out channels 1-9 (comma-separated: --mute 1,3)\n"
    "  --solo LIST    hear only these channels\n"
    "  --stereo [W]   stereo: the channels spread left and right, W from 0 (mono)\n"
    "                 to 100 (the full default spread, also without W)\n"
    "  --keys         the keys below for a single file too\n"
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
    "Keys, with several files or any option above: Space pause, Left/Right seek\n"
    "10 s, Up/Down order position, n/p next/previous file, 1-9 mute a channel,\n"
    "0 all on, +/- volume, q or Escape quit, ? the keys. One file alone: any key\n"
    "ends it.\n"
    "\n"
    "A refusal is one line on standard error, naming the file; in a list korvo\n"
    "goes on to the next file. Exit status: 0 played, 1 a file or the sound\n"
    "device failed, 2 usage error; ended by a signal, korvo ends by that signal\n"
    "(130 for Ctrl-C in a shell).\n";
