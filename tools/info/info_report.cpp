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

// 50 or 18: a tick of the header's rule (kobSamplesPerTick) is a whole
// fraction of a second of output.
int ticksPerSecond(int32_t samplesPerTick) { return static_cast<int>(outputRate / samplesPerTick); }
static_assert(outputRate % kobSamplesPerTick(0) == 0 && outputRate / kobSamplesPerTick(0) == 50);
static_assert(outputRate % kobSamplesPerTick(0x60) == 0 && outputRate / kobSamplesPerTick(0x60) == 18);

double seconds(int64_t samples) { return static_cast<double>(samples) / outputRate; }

// The samples a WAV of one pass holds: the leading tick of silence and the
// pass, cut at the search limit as korvo-render cuts it.
int64_t wavSamples(const SongLength& song) {
  int64_t total = song.samplesPerTick + song.samples;
  return song.found || total < songSearchLimitSamples ? total : songSearchLimitSamples;
}

json lengthJson(const InfoInput& in) {
  json length;
  length["found"] = in.song.found;
  length["samples"] = in.song.samples;
  length["seconds"] = seconds(in.song.samples);
  length["time"] = formatTime(in.song.samples);
  length["leadingSilenceSamples"] = in.song.samplesPerTick;
  int64_t wav = wavSamples(in.song);
  length["wavSamples"] = wav;
  length["wavSeconds"] = seconds(wav);
  length["wavTime"] = formatTime(wav);
  if (in.song.found) {
    length["loop"] = {{"order", in.song.loopOrder},
                      {"line", in.song.loopLine},
                      {"samples", in.song.loopStartSamples},
                      {"seconds", seconds(in.song.loopStartSamples)},
                      {"time", formatTime(in.song.loopStartSamples)}};
  } else {
    length["loop"] = nullptr;
  }
  return length;
}

json multipleJson(unsigned field) {
  unsigned twice = kobMultipleTimesTwo(field);
  return twice % 2 ? json(twice / 2.0) : json(twice / 2);
}

json operatorJson(const KobOperatorInfo& op) {
  return {{"multiple", multipleJson(op.multipleField)},
          {"tremolo", op.tremolo},
          {"vibrato", op.vibrato},
          {"sustained", op.sustained},
          {"keyScaleRate", op.keyScaleRate},
          {"keyScaleLevel", op.keyScaleLevel},
          {"level", op.level},
          {"attack", op.attack},
          {"decay", op.decay},
          {"sustain", op.sustain},
          {"release", op.release},
          {"waveform", op.waveform}};
}

json instrumentJson(const KobInstrumentInfo& instrument) {
  KobVoiceInfo voice = kobDecodeInstrument(instrument.data);
  return {{"number", instrument.number},
          {"offset", instrument.offset},
          {"data", instrument.data},
          {"modulator", operatorJson(voice.modulator)},
          {"carrier", operatorJson(voice.carrier)},
          {"feedback", voice.feedback},
          {"connection", voice.additive ? "additive" : "fm"}};
}

std::string hexText(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (char c : bytes) {
    auto byte = static_cast<unsigned char>(c);
    hex += digits[byte >> 4];
    hex += digits[byte & 15];
  }
  return hex;
}

}  // namespace

void infoPutText(json& object, const std::string& key, const std::string& text) {
  object[key] = text;
  if (!validUtf8(text)) object[key + "Bytes"] = hexText(text);
}

json infoJson(const InfoInput& in) {
  const KobSummary& s = *in.summary;
  json out;
  infoPutText(out, "file", in.path);
  out["bytes"] = in.bytes;
  if (s.hasDescription) infoPutText(out, "description", s.description);
  else out["description"] = nullptr;
  out["samplesPerTick"] = s.samplesPerTick;
  out["ticksPerSecond"] = ticksPerSecond(s.samplesPerTick);
  out["speed"] = s.speed;
  json instruments = json::array();
  for (const KobInstrumentInfo& i : s.instruments) instruments.push_back(instrumentJson(i));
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

namespace {

const char* const waveformNames[4] = {"sine", "half sine", "rectified sine", "quarter sine"};

std::string multipleText(unsigned field) {
  unsigned twice = kobMultipleTimesTwo(field);
  return twice % 2 ? std::to_string(twice / 2) + ".5" : std::to_string(twice / 2);
}

// One operator on one line: the multiple, the level as attenuation, the
// envelope's four rates and levels, the waveform, then the switches that
// are on.
std::string operatorText(const char* name, const KobOperatorInfo& op) {
  // The total level is an attenuation of 0.75 dB a step: 2 decimals at most.
  char level[32];
  std::snprintf(level, sizeof level, op.level ? "level %u (-%g dB)" : "level %u (0 dB)", op.level,
                op.level * 0.75);
  char line[200];
  std::snprintf(line, sizeof line,
                "      %-9s  multiple %-3s  %-20s  attack %2u  decay %2u  sustain %2u  release %2u"
                "  waveform %u (%s)",
                name, multipleText(op.multipleField).c_str(), level, op.attack, op.decay,
                op.sustain, op.release, op.waveform, waveformNames[op.waveform]);
  std::string text = line;
  if (op.keyScaleLevel) text += ", key-scale level " + std::to_string(op.keyScaleLevel);
  if (op.keyScaleRate) text += ", key-scale rate";
  if (op.sustained) text += ", sustained";
  if (op.tremolo) text += ", tremolo";
  if (op.vibrato) text += ", vibrato";
  return text;
}

void addInstrument(std::string& text, const KobInstrumentInfo& instrument) {
  KobVoiceInfo voice = kobDecodeInstrument(instrument.data);
  char line[80];
  std::snprintf(line, sizeof line, "  %2u  %s", instrument.number, hexBytes(instrument.data).c_str());
  text += line;
  text += '\n';
  text += operatorText("modulator", voice.modulator) + '\n';
  text += operatorText("carrier", voice.carrier) + '\n';
  text += "      feedback " + std::to_string(voice.feedback) + ", connection " +
          (voice.additive ? "additive (both operators heard)" : "FM (the modulator drives the carrier)") +
          '\n';
}

std::string lengthText(const SongLength& song) {
  int64_t wav = wavSamples(song);
  if (!song.found)
    return "more than " + formatTime(song.samples) +
           ": no line comes back within that time; korvo-render stops a WAV at " +
           formatTime(wav);
  return countOf(song.samples, "sample", "samples") + " (" + formatTime(song.samples) +
         ") without the leading tick of silence; " + countOf(wav, "sample", "samples") + " (" +
         formatTime(wav) + ") as a WAV, with it";
}

std::string patternText(const KobPatternInfo& p) {
  char line[160];
  if (!p.present) {
    std::snprintf(line, sizeof line, "  %3u  no data in the file: 64 empty lines", p.number);
    return line;
  }
  std::snprintf(line, sizeof line, "  %3u  offset %5u  %2zu %-12s  %4zu %s", p.number, p.offset,
                p.lines.size(), p.lines.size() == 1 ? "stored line" : "stored lines",
                p.eventCount, p.eventCount == 1 ? "event" : "events");
  std::string text = line;
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

}  // namespace

std::string infoText(const InfoInput& in) {
  const KobSummary& s = *in.summary;
  std::string text;
  char line[256];
  auto add = [&](const std::string& row) { text += row + "\n"; };
  add("file:          " + toolShownText(in.path) + " (" + countOf(in.bytes, "byte", "bytes") + ")");
  add("description:   " +
      (s.hasDescription ? toolShownText(s.description) : std::string("(none)")));
  std::snprintf(line, sizeof line, "tick rate:     %d ticks a second (%d samples a tick)",
                ticksPerSecond(s.samplesPerTick), s.samplesPerTick);
  add(line);
  add("initial speed: " + countOf(s.speed, "tick", "ticks") + " a line");
  add("length:        " + lengthText(in.song));
  if (in.song.found) {
    std::snprintf(line, sizeof line, "loop point:    order %u, line %u, at %s (%s)",
                  in.song.loopOrder, in.song.loopLine,
                  countOf(in.song.loopStartSamples, "sample", "samples").c_str(),
                  formatTime(in.song.loopStartSamples).c_str());
    add(line);
  } else {
    add("loop point:    none found");
  }
  add("instruments:   " + std::to_string(s.instruments.size()) + " defined");
  for (const KobInstrumentInfo& i : s.instruments) addInstrument(text, i);
  std::string orders;
  for (uint8_t entry : s.orders)
    orders += ' ' + ((entry & 0x80) ? "->" + std::to_string(entry & 0x7F) : std::to_string(entry));
  add("orders:        " + countOf(static_cast<int64_t>(s.orders.size()), "entry", "entries") + ":" +
      orders);
  add("patterns:      " + std::to_string(s.patterns.size()) + " used");
  for (const KobPatternInfo& p : s.patterns) add(patternText(p));
  add("warnings:      " + (s.warnings.empty() ? std::string("none") : std::to_string(s.warnings.size())));
  for (const std::string& warning : s.warnings) add("  " + toolShownText(warning));
  return text;
}
