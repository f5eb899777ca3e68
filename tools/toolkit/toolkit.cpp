// The tools' command-line conventions, songs opened through libkorvo, and
// text helpers.
#include "toolkit.h"

#include <korvo.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <utility>

std::string toolVersionLine(const char* program) {
  return std::string(program) + " " + KORVO_VERSION_STRING;
}

namespace {

// The width --help fits, as a terminal's standard 80 columns.
constexpr size_t helpColumns = 80;

// The columns `text` takes: its UTF-8 lead bytes.
size_t columnsOf(std::string_view text) {
  size_t columns = 0;
  for (char c : text) columns += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return columns;
}

// `text` broken at blanks into lines of at most `width` columns (a word
// longer than that stands on a line of its own); its own line breaks stay.
std::string wrapped(std::string_view text, size_t width) {
  std::string out, line;
  auto endLine = [&] {
    out += line;
    line.clear();
  };
  for (size_t at = 0; at <= text.size();) {
    size_t end = text.find_first_of(" \n", at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view word = text.substr(at, end - at);
    if (!word.empty()) {
      if (!line.empty() && columnsOf(line) + 1 + columnsOf(word) > width) {
        endLine();
        out += '\n';
      }
      if (!line.empty()) line += ' ';
      line += word;
    }
    if (end < text.size() && text[end] == '\n') {
      endLine();
      out += '\n';
    }
    at = end + 1;
  }
  endLine();
  return out;
}

// CLI11's help with its texts wrapped to fit helpColumns: the program's
// description at the margin, each option's text in its column.
class ToolFormatter : public CLI::Formatter {
 public:
  explicit ToolFormatter(std::string usage) : usage_(std::move(usage)) {}
  std::string make_usage(const CLI::App* app, std::string name) const override {
    return usage_.empty() ? CLI::Formatter::make_usage(app, name) : usage_;
  }
  std::string make_description(const CLI::App* app) const override {
    std::string text = CLI::Formatter::make_description(app);
    return text.empty() ? text : wrapped(text, helpColumns) + "\n";
  }
  std::string make_option_desc(const CLI::Option* option) const override {
    return wrapped(CLI::Formatter::make_option_desc(option), helpColumns - get_column_width());
  }

 private:
  std::string usage_;
};

}  // namespace

void toolSetUp(CLI::App& app, const char* program, std::string usage) {
  app.name(program);
  app.formatter(std::make_shared<ToolFormatter>(std::move(usage)));
  app.set_version_flag("-V,--version", toolVersionLine(program), "Print the version and exit");
  // Arguments CLI11 cannot place are kept for toolParse to name, so that an
  // unknown option is reported as such instead of as a missing argument.
  app.allow_extras();
}

int toolFail(const char* program, int status, const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", program, message.c_str());
  return status;
}

// The reason shown is errno as the failed write left it: callers clear it
// before they write.
int toolFlushOutput(const char* program, int status) {
  std::cout.flush();
  bool written = std::cout.good();
  int code = errno;
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    written = false;
    if (errno) code = errno;
  }
  if (written) return status;
  return toolFail(program, toolExitFailure,
                  std::string("cannot write standard output: ") +
                      (code ? std::strerror(code) : "the write failed"));
}

// What is wrong with the arguments CLI11 could not place: an unknown option
// (a word starting with '-' before "--"), else an argument too many. After
// "--" every word is an argument, and the "--" itself is kept as a word.
static std::optional<std::string> leftOver(const std::vector<std::string>& extras) {
  const std::string* unexpected = nullptr;
  bool optionsEnded = false;
  for (const std::string& arg : extras) {
    if (!optionsEnded && arg == "--") {
      optionsEnded = true;
      continue;
    }
    if (!optionsEnded && arg.size() > 1 && arg[0] == '-')
      return "unknown option \"" + toolShownText(arg) + "\"";
    if (!unexpected) unexpected = &arg;
  }
  if (unexpected) return "unexpected argument \"" + toolShownText(*unexpected) + "\"";
  return std::nullopt;
}

std::optional<int> toolParse(CLI::App& app, int argc, char** argv) {
  std::string program = app.get_name();
  std::string fault;
  try {
    app.parse(argc, argv);
    if (auto extra = leftOver(app.remaining())) fault = *extra;
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) {
      errno = 0;
      return toolFlushOutput(program.c_str(), app.exit(e));
    }
    // CLI11 checks the required arguments before it reports extras; an
    // unknown option is the likelier cause of a missing argument.
    if (auto extra = leftOver(app.remaining()))
      fault = *extra;
    else
      fault = e.what();
  }
  if (fault.empty()) return std::nullopt;
  return toolFail(program.c_str(), toolExitUsage, fault + " (see --help)");
}

bool toolOpenSong(const char* path, korvo_song** song, std::string* error) {
  char fault[512] = "";
  int status = korvo_open_file(path, song, fault, sizeof fault);
  if (status == KORVO_OK) return true;
  *error = fault;
  if (status == KORVO_ERROR_MEMORY)
    *error = "cannot open \"" + toolShownText(path) + "\": " + fault;
  return false;
}

int toolProbeFile(const char* path) {
  FILE* file = std::fopen(path, "rb");
  if (!file) return KORVO_FORMAT_UNKNOWN;
  unsigned char head[4096];
  size_t got = std::fread(head, 1, sizeof head, file);
  std::fclose(file);
  return korvo_probe(head, got);
}

std::vector<std::string> toolWarnings(const korvo_song* song) {
  std::vector<std::string> warnings;
  for (size_t i = 0; i < korvo_warning_count(song); ++i)
    warnings.emplace_back(korvo_get_warning(song, i));
  return warnings;
}

std::string formatTime(int64_t samples) {
  if (samples < 0) samples = 0;
  int64_t millis = samples * 1000 / outputRate;
  char text[32];
  std::snprintf(text, sizeof text, "%lld:%02lld.%03lld", static_cast<long long>(millis / 60000),
                static_cast<long long>(millis / 1000 % 60), static_cast<long long>(millis % 1000));
  return text;
}

double toolSeconds(int64_t samples) { return static_cast<double>(samples) / outputRate; }

std::string countOf(int64_t count, std::string_view one, std::string_view many) {
  std::string text = std::to_string(count);
  text += ' ';
  text += count == 1 ? one : many;
  return text;
}

size_t toolUtf8Sequence(std::string_view text, size_t at, char32_t* code) {
  static const char32_t smallest[4] = {0, 0x80, 0x800, 0x10000};
  auto lead = static_cast<unsigned char>(text[at]);
  size_t extra = lead < 0x80             ? 0
                 : (lead & 0xE0) == 0xC0 ? 1
                 : (lead & 0xF0) == 0xE0 ? 2
                 : (lead & 0xF8) == 0xF0 ? 3
                                         : 4;
  if (extra == 4 || text.size() - at <= extra) return 0;
  char32_t value = extra == 0 ? lead : lead & (0x7F >> (extra + 1));
  for (size_t k = 1; k <= extra; ++k) {
    auto next = static_cast<unsigned char>(text[at + k]);
    if ((next & 0xC0) != 0x80) return 0;
    value = (value << 6) | (next & 0x3F);
  }
  if (value < smallest[extra] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  *code = value;
  return extra + 1;
}

bool validUtf8(std::string_view text) {
  char32_t code;
  for (size_t at = 0; at < text.size();) {
    size_t length = toolUtf8Sequence(text, at, &code);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

std::string toolShownText(std::string_view text, bool keepLayout) {
  std::string shown;
  shown.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    char32_t code = 0;
    size_t length = toolUtf8Sequence(text, at, &code);
    bool layout = keepLayout && (code == '\t' || code == '\n');
    bool control = (code < 0x20 && !layout) || (code >= 0x7F && code <= 0x9F);
    if (length == 0 || control) {
      shown += '?';
      at += length == 0 ? 1 : length;
      continue;
    }
    shown.append(text.substr(at, length));
    at += length;
  }
  return shown;
}
