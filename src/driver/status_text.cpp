// The status display's text: the lines of one frame, fitted to the
// terminal's width, the meters' glyphs and colours, and the style the
// environment asks for.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "status_display.h"

StatusStyle statusStyleFromEnvironment() {
  StatusStyle style;
  const char* noColour = std::getenv("NO_COLOR");
  const char* term = std::getenv("TERM");
  bool dumb = term && std::strcmp(term, "dumb") == 0;
  style.colour = !(noColour && *noColour) && !dumb;
  style.cursor = !dumb;
  // The first of these that is set names the character set, as the C library
  // takes them.
  const char* locale = nullptr;
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(name);
    if (value && *value) {
      locale = value;
      break;
    }
  }
  std::string set = locale ? locale : "";
  std::transform(set.begin(), set.end(), set.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  style.unicode = set.find("utf-8") != std::string::npos || set.find("utf8") != std::string::npos;
  // xterm names itself in XTERM_VERSION, which a multiplexer started in it
  // passes on; tmux and screen wrap anew whatever they run in.
  auto given = [](const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
  };
  bool multiplexed = given("TMUX") || given("STY");
  std::string name = term ? term : "";
  bool cuts = name == "linux" || name == "st" || name.rfind("st-", 0) == 0 ||
              (given("XTERM_VERSION") && !multiplexed);
  style.rewraps = !cuts;
  return style;
}

int statusRows(const std::vector<int>& cells, int columns, const StatusStyle& style) {
  int rows = 0;
  for (int line : cells)
    rows += style.rewraps && columns > 0 && line > columns ? (line + columns - 1) / columns : 1;
  return rows;
}

int statusCells(std::string_view text) {
  int cells = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c == 0x1B) {
      // A CSI sequence ends with its final byte, 0x40..0x7E.
      if (i + 1 < text.size() && text[i + 1] == '[') {
        i += 2;
        while (i < text.size() && (text[i] < 0x40 || text[i] > 0x7E)) ++i;
      }
      continue;
    }
    if ((c & 0xC0) != 0x80) ++cells;  // a continuation byte is no new code point
  }
  return cells;
}

std::string statusTime(int64_t samples) {
  int64_t seconds = std::max<int64_t>(samples, 0) / statusRate;
  char text[32];
  std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(seconds / 60),
                static_cast<long long>(seconds % 60));
  return text;
}

float statusLevel(uint16_t peak, int meter) {
  if (peak == 0) return 0.0f;
  // A melodic channel's output stays within about +-4084, the mix within 16 bits.
  const double reference = meter < kobChannelCount ? 4096.0 : 32767.0;
  double db = 20.0 * std::log10(peak / reference);
  return static_cast<float>(std::clamp((db + 48.0) / 48.0, 0.0, 1.0));
}

void StatusMeters::update(const uint16_t peaks[statusMeters], double seconds) {
  const float fall = static_cast<float>(seconds * 30.0 / 48.0);
  for (int m = 0; m < statusMeters; ++m)
    levels[m] = std::max(statusLevel(peaks[m], m), std::max(0.0f, levels[m] - fall));
}

namespace {

// A label followed by a number, as in "line 17" or "L17".
std::string tagged(const char* label, long value) {
  std::string text(label);
  text += std::to_string(value);
  return text;
}

// The parts of a line, in the forms from longest to shortest. A part that
// the view does not have (a log's place, a single file's number) is empty.
struct Fields {
  std::string time, pass, order, pattern, line, speed, file;
};

// The labels of one form: the long one ("1:23 / 4:56   pass 2   order 3/12
// ...") or the short one ("1:23/4:56 p2 o3/12 ...").
struct Labels {
  const char *to, *pass, *order, *pattern, *line, *speed, *file;
};
constexpr Labels longLabels{" / ", "pass ", "order ", "pattern ", "line ", "speed ", "file "};
constexpr Labels shortLabels{"/", "p", "o", "P", "L", "s", "f"};

Fields fields(const StatusView& v, const Labels& labels) {
  const StatusPosition& p = v.position;
  Fields f;
  f.time = statusTime(v.heardSamples) + labels.to +
           (v.songSamples >= 0 ? statusTime(v.songSamples) : std::string("-:--"));
  if (p.pass > 1) f.pass = tagged(labels.pass, p.pass);
  if (v.showsPlace) {
    f.order = tagged(labels.order, p.order) + tagged("/", v.orderCount);
    f.pattern = tagged(labels.pattern, p.pattern);
    f.line = tagged(labels.line, p.line);
    f.speed = tagged(labels.speed, p.speed);
  }
  if (v.listing.files > 1)
    f.file = tagged(labels.file, v.listing.file) + tagged("/", v.listing.files);
  return f;
}

std::string join(std::initializer_list<const std::string*> parts, const char* separator) {
  std::string out;
  for (const std::string* part : parts) {
    if (part->empty()) continue;
    if (!out.empty()) out += separator;
    out += *part;
  }
  return out;
}

// Cuts a line without escape sequences to `cells` code points.
std::string cut(const std::string& text, int cells) {
  size_t at = 0;
  int seen = 0;
  while (at < text.size()) {
    auto c = static_cast<unsigned char>(text[at]);
    if ((c & 0xC0) != 0x80) {
      if (seen == cells) break;
      ++seen;
    }
    ++at;
  }
  return text.substr(0, at);
}

const char* colourOf(float level) {
  if (level > 0.875f) return "\x1b[31m";  // above -6 dB
  if (level > 0.625f) return "\x1b[33m";  // above -18 dB
  return "\x1b[32m";
}

/*
** One meter of `cells` cells. Any level above 0 shows at least the smallest
** mark, so an empty meter always means silence. One cell is a vertical bar
** of eight heights; more cells make a horizontal bar in eighths (whole cells
** in ASCII). A muted channel's meter is a row of x marks, whatever it plays.
*/
std::string meter(float level, int cells, const StatusStyle& style, bool muted = false) {
  static const char* const upward[] = {"\u2581", "\u2582", "\u2583", "\u2584",
                                       "\u2585", "\u2586", "\u2587", "\u2588"};
  static const char* const across[] = {"\u258F", "\u258E", "\u258D", "\u258C",
                                       "\u258B", "\u258A", "\u2589", "\u2588"};
  static const char asciiUp[] = ":-=+*#@";
  const char* empty = style.unicode ? "\u00B7" : ".";
  std::string marks;
  if (muted) {
    for (int i = 0; i < cells; ++i) marks += style.unicode ? "\u00D7" : "x";
    return marks;
  }
  if (level <= 0.0f) {
    for (int i = 0; i < cells; ++i) marks += empty;
    return marks;
  }
  if (cells == 1) {
    if (style.unicode)
      marks = upward[std::clamp(static_cast<int>(std::ceil(level * 8)) - 1, 0, 7)];
    else
      marks = std::string(1, asciiUp[std::clamp(static_cast<int>(std::ceil(level * 7)) - 1, 0, 6)]);
  } else if (style.unicode) {
    int eighths = std::clamp(static_cast<int>(std::ceil(level * static_cast<float>(cells * 8))), 1,
                             cells * 8);
    int used = 0;
    for (; eighths >= 8; eighths -= 8, ++used) marks += across[7];
    if (eighths > 0) {
      marks += across[eighths - 1];
      ++used;
    }
    for (; used < cells; ++used) marks += empty;
  } else {
    int full = std::clamp(static_cast<int>(std::ceil(level * static_cast<float>(cells))), 1, cells);
    marks = std::string(static_cast<size_t>(full), '#') +
            std::string(static_cast<size_t>(cells - full), '.');
  }
  if (style.colour) return colourOf(level) + marks + "\x1b[0m";
  return marks;
}

/*
** The meters line. Labelled, "1" to "9" and "mix", with the mix twice as
** wide as a channel: 9 * (1 + k) + 8 blanks + "  mix " + 2k cells. Where even
** k = 1 does not fit, the nine channel marks and the mix's stand unlabelled.
*/
std::string meterLine(const StatusView& v, int width, const StatusStyle& style) {
  int k = std::min(6, (width - 23) / 11);
  auto muted = [&v](int c) { return (v.listing.muted >> c & 1u) != 0; };
  std::string out;
  if (k >= 1) {
    for (int c = 0; c < kobChannelCount; ++c) {
      if (c > 0) out += ' ';
      out += static_cast<char>('1' + c);
      out += meter(v.levels[c], k, style, muted(c));
    }
    return out + "  mix " + meter(v.levels[kobChannelCount], 2 * k, style);
  }
  if (width < statusMeters + 1) return "";
  for (int c = 0; c < kobChannelCount; ++c) out += meter(v.levels[c], 1, style, muted(c));
  return out + " " + meter(v.levels[kobChannelCount], 1, style);
}

}  // namespace

std::vector<std::string> statusLines(const StatusView& view, int columns,
                                     const StatusStyle& style) {
  const int width = columns - (style.cursor ? 2 : 1);
  if (width < 1) return {};
  Fields l = fields(view, longLabels);
  Fields s = fields(view, shortLabels);
  std::vector<std::string> status;
  for (const std::string& form :
       {join({&l.time, &l.pass, &l.order, &l.pattern, &l.line, &l.speed, &l.file}, "   "),
        join({&l.time, &l.pass, &l.order, &l.pattern, &l.line, &l.speed, &l.file}, "  "),
        join({&s.time, &s.pass, &s.order, &s.pattern, &s.line, &s.speed, &s.file}, " ")}) {
    if (statusCells(form) <= width) {
      status = {form};
      break;
    }
  }
  std::string meters = meterLine(view, width, style);
  if (!style.cursor) {
    // One line: the status and, when they fit beside it, the meters.
    std::string line = status.empty() ? cut(join({&s.time, &s.pass}, " "), width) : status[0];
    if (!meters.empty() && statusCells(line) + 2 + statusCells(meters) <= width)
      line += "  " + meters;
    return {line};
  }
  if (status.empty()) {
    // Narrow: the time on one line, the position (when there is one) on the next.
    status = {cut(join({&s.time, &s.pass}, " "), width)};
    std::string place = join({&s.order, &s.pattern, &s.line, &s.speed, &s.file}, " ");
    if (!place.empty()) status.push_back(cut(place, width));
  }
  if (!meters.empty()) status.push_back(meters);
  return status;
}
