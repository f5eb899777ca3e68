// The tools' command-line conventions, songs opened through libkorvo, and
// text helpers.
#include "toolkit.h"

#include <korvo.h>

#include <cstdio>
#include <optional>

std::string toolVersionLine(const char* program) {
  return std::string(program) + " " + KORVO_VERSION_STRING;
}

void toolSetUp(CLI::App& app, const char* program) {
  app.name(program);
  app.set_version_flag("--version", toolVersionLine(program), "Print the version and exit");
  // Arguments CLI11 cannot place are kept for toolParse to name, so that an
  // unknown option is reported as such instead of as a missing argument.
  app.allow_extras();
}

int toolFail(const char* program, int status, const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", program, message.c_str());
  return status;
}

static std::optional<std::string> leftOver(const std::vector<std::string>& extras) {
  for (const std::string& arg : extras)
    if (arg.size() > 1 && arg[0] == '-') return "unknown option \"" + toolShownText(arg) + "\"";
  if (!extras.empty()) return "unexpected argument \"" + toolShownText(extras.front()) + "\"";
  return std::nullopt;
}

std::optional<int> toolParse(CLI::App& app, int argc, char** argv) {
  std::string program = app.get_name();
  std::string fault;
  try {
    app.parse(argc, argv);
    if (auto extra = leftOver(app.remaining())) fault = *extra;
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) return app.exit(e);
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
