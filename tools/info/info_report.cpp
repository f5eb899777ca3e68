// The JSON and text forms of korvo-info's report.
#include "info_report.h"

#include <cstdio>

#include "player.h"
#include "toolkit.h"

namespace {

using nlohmann::json;

std::string hexBytes(const std::array<uint8_t, 11>& data) {
  std::string text;
  char cell[4];
  for (uint8_t byte : data) {
    std::snprintf(cell, sizeof cell, "%02X", byte);
    if (!text.empty()) text += ' ';
    text += cell;
  }
  return text;
}

int ticksPerSecond(int32_t samplesPerTick) { return samplesPerTick == 2450 ? 18 : 50; }

json lengthJson(const InfoInput& in) {
  json length;
  length["found"] = in.song.found;
  length["samples"] = in.song.samples;
  length["time"] = formatTime(in.song.samples);
  length["leadingSilenceSamples"] = in.song.samplesPerTick;
  if (in.song.found) {
    length["loop"] = {{"order", in.song.loopOrder},
                      {"line", in.song.loopLine},
                      {"samples", in.song.loopStartSamples},
                      {"time", formatTime(in.song.loopStartSamples)}};
  } else {
    length["loop"] = nullptr;
  }
  return length;
}

}  // namespace

json infoJson(const InfoInput& in) {
  const KobSummary& s = *in.summary;
  json out;
  out["file"] = in.path;
  out["bytes"] = in.bytes;
  out["description"] = s.hasDescription ? json(s.description) : json(nullptr);
  out["samplesPerTick"] = s.samplesPerTick;
  out["ticksPerSecond"] = ticksPerSecond(s.samplesPerTick);
  out["speed"] = s.speed;
  json instruments = json::array();
  for (const KobInstrumentInfo& i : s.instruments)
    instruments.push_back({{"number", i.number}, {"offset", i.offset}, {"data", i.data}});
  out["instruments"] = instruments;
  json orders = json::array();
  for (uint8_t entry : s.orders) {
    if (entry & 0x80) orders.push_back({{"jump", entry & 0x7F}});
    else orders.push_back({{"pattern", entry}});
  }
  out["orders"] = orders;
  json patterns = json::array();
  for (const KobPatternInfo& p : s.patterns) {
    json lines = json::array();
    for (const KobLineInfo& line : p.lines) lines.push_back(line.line);
    patterns.push_back({{"number", p.number},
                        {"present", p.present},
                        {"offset", p.offset},
                        {"storedLines", lines},
                        {"events", p.eventCount}});
  }
  out["patterns"] = patterns;
  out["length"] = lengthJson(in);
  out["warnings"] = s.warnings;
  return out;
}

std::string infoText(const InfoInput& in) {
  const KobSummary& s = *in.summary;
  std::string text;
  char line[256];
  auto add = [&](const std::string& row) { text += row + "\n"; };
  add("file:          " + playerShownText(in.path) + " (" + std::to_string(in.bytes) + " bytes)");
  add("description:   " + (s.hasDescription ? playerShownText(s.description) : std::string("(none)")));
  std::snprintf(line, sizeof line, "tick rate:     %d ticks a second (%d samples a tick)",
                ticksPerSecond(s.samplesPerTick), s.samplesPerTick);
  add(line);
  add("initial speed: " + std::to_string(s.speed) + " ticks a line");
  if (in.song.found) {
    add("length:        " + std::to_string(in.song.samples) + " samples (" +
        formatTime(in.song.samples) + "), after " + std::to_string(in.song.samplesPerTick) +
        " samples of leading silence");
    std::snprintf(line, sizeof line, "loop point:    order %u, line %u, at %lld samples (%s)",
                  in.song.loopOrder, in.song.loopLine,
                  static_cast<long long>(in.song.loopStartSamples),
                  formatTime(in.song.loopStartSamples).c_str());
    add(line);
  } else {
    add("length:        more than " + formatTime(in.song.samples) +
        ": no line comes back within that time");
    add("loop point:    none found");
  }
  add("instruments:   " + std::to_string(s.instruments.size()) + " defined");
  for (const KobInstrumentInfo& i : s.instruments) {
    std::snprintf(line, sizeof line, "  %2u  %s", i.number, hexBytes(i.data).c_str());
    add(line);
  }
  std::string orders;
  for (uint8_t entry : s.orders)
    orders += ' ' + ((entry & 0x80) ? "->" + std::to_string(entry & 0x7F) : std::to_string(entry));
  add("orders:        " + std::to_string(s.orders.size()) + " entries:" + orders);
  add("patterns:      " + std::to_string(s.patterns.size()) + " used");
  for (const KobPatternInfo& p : s.patterns) {
    if (p.present)
      std::snprintf(line, sizeof line, "  %3u  offset %5u  %2zu stored lines  %4zu events", p.number,
                    p.offset, p.lines.size(), p.eventCount);
    else
      std::snprintf(line, sizeof line, "  %3u  no data in the file: 64 empty lines", p.number);
    add(line);
  }
  add("warnings:      " + (s.warnings.empty() ? std::string("none") : std::to_string(s.warnings.size())));
  for (const std::string& warning : s.warnings) add("  " + playerShownText(warning));
  return text;
}
