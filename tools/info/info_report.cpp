// The JSON and text forms of korvo-info's report.
#include "info_report.h"

#include <cstdio>

#include "channel_report.h"
#include "toolkit.h"

namespace {

using nlohmann::json;

// Turns an opened module into korvo-info's report, once as a JSON object (infoJson) and once as
// terminal text (infoText). Both forms take the same InfoInput and draw on the same small readers,
// such as passOf, recordsOf and patternsOf, which ask the library anew at each call and keep
// nothing, so a change to a reader shows in both. The song is only read here; the channels that
// sound arrive already worked out in the input, because finding them means playing the song.
std::string hexBytes(const uint8_t (&data)[11]) {
  std::string text;
  char cell[4];
  for (uint8_t byte : data) {
    // Two digits and the closing zero fit the cell. The bytes 0x01 and 0xA0 give "01 A0", and all
    // eleven give 32 characters.
    std::snprintf(cell, sizeof cell, "%02X", byte);
    if (!text.empty()) text += ' ';
    text += cell;
  }
  return text;
}

/*
** The module's length as the report shows it: one pass counted from the
** first tick (which follows a tick of silence) and its loop point likewise,
** or the search limit when no line comes back; and `wav`, what a WAV of
** one pass holds (the library's duration at repeat count 0, cut at the
** search limit as korvo-render cuts it).
*/
struct PassLength {
  bool found = false;
  int64_t samples = 0;
  int64_t loopStartSamples = 0;
  int64_t wav = 0;
  int loopOrder = 0;
  int loopLine = 0;
  int32_t samplesPerTick = 882;
};

// The library's pass length and loop start include the leading tick of silence; the report's own
// figures leave it out. With 882 samples a tick, a pass of 88200 samples is shown as 87318 and a
// loop start at sample 882 as 0.
PassLength passOf(const korvo_song* song) {
  PassLength length;
  korvo_info info;
  if (korvo_get_info(song, &info) != KORVO_OK) return length;
  length.samplesPerTick = info.samples_per_tick;
  // Set before the early return below, since lengthText quotes the WAV length for a song without a
  // loop point too.
  length.wav = info.song_samples;
  int64_t loopStart = korvo_loop_start(song);
  // A negative loop start means that no line comes back; 0 would still count as found.
  length.found = loopStart >= 0;
  if (!length.found) {
    // The limit stands in for the length. The loop fields keep their zeros, so found must be
    // tested before they are used.
    length.samples = songSearchLimitSamples;
    return length;
  }
  length.samples = info.song_samples - info.samples_per_tick;
  length.loopStartSamples = loopStart - info.samples_per_tick;
  length.loopOrder = info.loop_order;
  length.loopLine = info.loop_line;
  return length;
}

// wavSamples includes the tick of silence and samples does not, so for a song with a loop point
// they differ by leadingSilenceSamples.
json lengthJson(const PassLength& pass) {
  json length;
  length["found"] = pass.found;
  length["samples"] = pass.samples;
  length["seconds"] = toolSeconds(pass.samples);
  length["time"] = formatTime(pass.samples);
  length["leadingSilenceSamples"] = pass.samplesPerTick;
  int64_t wav = pass.wav;
  length["wavSamples"] = wav;
  length["wavSeconds"] = toolSeconds(wav);
  length["wavTime"] = formatTime(wav);
  if (pass.found) {
    length["loop"] = {{"order", pass.loopOrder},
                      {"line", pass.loopLine},
                      {"samples", pass.loopStartSamples},
                      {"seconds", toolSeconds(pass.loopStartSamples)},
                      {"time", formatTime(pass.loopStartSamples)}};
  } else {
    length["loop"] = nullptr;
  }
  return length;
}

// The value is twice the multiple, so that a half stays an integer. An odd one becomes a fraction,
// 1 giving 0.5, and an even one stays a JSON integer, 4 giving 2 and not 2.0.
json multipleJson(int twice) { return twice % 2 ? json(twice / 2.0) : json(twice / 2); }

json operatorJson(const korvo_operator& op) {
  return {{"multiple", multipleJson(op.multiple_x2)},
          {"tremolo", op.tremolo != 0},
          {"vibrato", op.vibrato != 0},
          {"sustained", op.sustained != 0},
          {"keyScaleRate", op.key_scale_rate != 0},
          {"keyScaleLevel", op.key_scale_level},
          {"level", op.level},
          {"attack", op.attack},
          {"decay", op.decay},
          {"sustain", op.sustain},
          {"release", op.release},
          {"waveform", op.waveform}};
}

// The module's instruments in the order the file first defines them: each
// record as the file holds it, decoded as the player loads it.
std::vector<korvo_instrument> recordsOf(const InfoInput& in) {
  korvo_info facts;
  korvo_get_info(in.song, &facts);
  std::vector<korvo_instrument> records(static_cast<size_t>(facts.instrument_count));
  for (size_t i = 0; i < records.size(); ++i)
    korvo_get_defined_instrument(in.song, static_cast<int>(i), &records[i]);
  return records;
}

json instrumentJson(const korvo_instrument& record) {
  const korvo_instrument& voice = record;
  std::vector<uint8_t> data(std::begin(record.data), std::end(record.data));
  return {{"number", record.number},
          {"offset", record.offset},
          {"data", data},
          {"modulator", operatorJson(voice.modulator)},
          {"carrier", operatorJson(voice.carrier)},
          {"feedback", voice.feedback},
          {"connection", voice.additive != 0 ? "additive" : "fm"}};
}

std::string hexText(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (char c : bytes) {
    // char may be signed, and a negative value shifted right would index before the digits. The
    // byte 0xE9 gives "e9".
    auto byte = static_cast<unsigned char>(c);
    hex += digits[byte >> 4];
    hex += digits[byte & 15];
  }
  return hex;
}

}  // namespace

void infoPutText(json& object, const std::string& key, const std::string& text) {
  // The raw bytes go in unchanged; U+FFFD appears when korvo-info dumps the object with the
  // replacing error handler. A strict dump, the JSON library's default, throws on such text.
  object[key] = text;
  if (!validUtf8(text)) object[key + "Bytes"] = hexText(text);
}

namespace {

// The order list's entries as stored, and the patterns it names by number.
std::vector<uint8_t> ordersOf(const InfoInput& in) {
  korvo_info facts;
  korvo_get_info(in.song, &facts);
  std::vector<uint8_t> orders;
  for (int i = 0; i < facts.order_count; ++i)
    orders.push_back(static_cast<uint8_t>(korvo_get_order(in.song, i)));
  return orders;
}

std::vector<std::pair<int, korvo_pattern>> patternsOf(const InfoInput& in) {
  std::vector<std::pair<int, korvo_pattern>> patterns;
  // Order entries keep seven bits for a pattern number, so 0 to 127 covers each one they can name.
  // The result rises by number.
  for (int number = 0; number < 128; ++number) {
    korvo_pattern p;
    if (korvo_get_pattern(in.song, number, &p) == KORVO_OK && p.named)
      patterns.emplace_back(number, p);
  }
  return patterns;
}

// The description's bytes as the file holds them, when it has one.
bool descriptionOf(const InfoInput& in, std::string* text) {
  size_t length = 0;
  const char* bytes = korvo_get_file_text(in.song, KORVO_TEXT_DESCRIPTION, &length);
  // Null means no description and leaves text untouched. A result of length 0 that is not null
  // still returns true, so the JSON shows "" for it and null for a missing one.
  if (bytes == nullptr) return false;
  text->assign(bytes, length);
  return true;
}

}  // namespace

// nlohmann::json sorts an object's keys, so moving these assignments does not change the output;
// the arrays do keep the order in which they are filled.
json infoJson(const InfoInput& in) {
  json out;
  infoPutText(out, "file", in.path);
  out["bytes"] = in.bytes;
  out["format"] = "kob";
  std::string description;
  if (descriptionOf(in, &description))
    infoPutText(out, "description", description);
  else
    out["description"] = nullptr;
  korvo_info facts;
  korvo_get_info(in.song, &facts);
  out["samplesPerTick"] = facts.samples_per_tick;
  out["ticksPerSecond"] = facts.tick_rate;
  out["speed"] = facts.speed;
  // Made as an array from the start, so that a module without instruments gives [] and not null.
  json instruments = json::array();
  for (const korvo_instrument& i : recordsOf(in)) instruments.push_back(instrumentJson(i));
  out["instruments"] = instruments;
  json orders = json::array();
  for (uint8_t entry : ordersOf(in)) {
    // Bit 7 marks a jump and the low seven bits are its target: 0x85 gives {"jump": 5}, 0x05 gives
    // {"pattern": 5}.
    if (entry & 0x80)
      orders.push_back({{"jump", entry & 0x7F}});
    else
      orders.push_back({{"pattern", entry}});
  }
  out["orders"] = orders;
  json patterns = json::array();
  for (const auto& [number, p] : patternsOf(in)) {
    json lines = json::array();
    for (int k = 0; k < p.line_count; ++k) lines.push_back(p.lines[k]);
    patterns.push_back({{"number", number},
                        {"present", p.present != 0},
                        {"offset", p.offset},
                        {"storedLines", lines},
                        {"events", p.event_count}});
  }
  out["patterns"] = patterns;
  out["length"] = lengthJson(passOf(in.song));
  out["channelsSounding"] = channelsJson(in.sounding);
  out["warnings"] = toolWarnings(in.song);
  return out;
}

namespace {

const char* const waveformNames[4] = {"sine", "half sine", "rectified sine", "quarter sine"};

std::string multipleText(int twice) {
  return twice % 2 ? std::to_string(twice / 2) + ".5" : std::to_string(twice / 2);
}

// One operator on one line: the multiple, the level as attenuation, the
// envelope's four rates and levels, the waveform, then the switches that
// are on.
std::string operatorText(const char* name, const korvo_operator& op) {
  // The total level is an attenuation of 0.75 dB a step: 2 decimals at most.
  char level[32];
  // Level 0 has a format of its own, as the other would print "-0 dB"; it leaves the last argument
  // unused, which printf allows. Level 63 gives "level 63 (-47.25 dB)", which exactly fills the
  // 20-character column below.
  std::snprintf(level, sizeof level, op.level ? "level %d (-%g dB)" : "level %d (0 dB)", op.level,
                op.level * 0.75);
  char line[200];
  // The mask keeps the name lookup inside the table of four, while the waveform's number is
  // printed unmasked.
  std::snprintf(line, sizeof line,
                "      %-9s  multiple %-3s  %-20s  attack %2d  decay %2d  sustain %2d  release %2d"
                "  waveform %d (%s)",
                name, multipleText(op.multiple_x2).c_str(), level, op.attack, op.decay, op.sustain,
                op.release, op.waveform, waveformNames[op.waveform & 3]);
  std::string text = line;
  if (op.key_scale_level) text += ", key-scale level " + std::to_string(op.key_scale_level);
  if (op.key_scale_rate) text += ", key-scale rate";
  if (op.sustained) text += ", sustained";
  if (op.tremolo) text += ", tremolo";
  if (op.vibrato) text += ", vibrato";
  return text;
}

// Writes its own newlines, so infoText calls it directly and not through add. The modulator comes
// first here, though the data bytes put the carrier first.
void addInstrument(std::string& text, const korvo_instrument& record) {
  const korvo_instrument& voice = record;
  char line[80];
  std::snprintf(line, sizeof line, "  %2d  %s", record.number, hexBytes(record.data).c_str());
  text += line;
  text += '\n';
  text += operatorText("modulator", voice.modulator) + '\n';
  text += operatorText("carrier", voice.carrier) + '\n';
  text += "      feedback " + std::to_string(voice.feedback) + ", connection " +
          (voice.additive ? "additive (both operators heard)"
                          : "FM (the modulator drives the carrier)") +
          '\n';
}

std::string lengthText(const PassLength& song) {
  int64_t wav = song.wav;
  if (!song.found)
    return "more than " + formatTime(song.samples) +
           ": no line comes back within that time; korvo-render stops a WAV at " + formatTime(wav);
  return countOf(song.samples, "sample", "samples") + " (" + formatTime(song.samples) +
         ") without the leading tick of silence; " + countOf(wav, "sample", "samples") + " (" +
         formatTime(wav) + ") as a WAV, with it";
}

std::string patternText(int number, const korvo_pattern& p) {
  char line[160];
  if (!p.present) {
    // The order list can name a pattern that has no data; it gets this row in place of an offset
    // and counts.
    std::snprintf(line, sizeof line, "  %3d  no data in the file: 64 empty lines", number);
    return line;
  }
  std::snprintf(line, sizeof line, "  %3d  offset %5u  %2d %-12s  %4d %s", number, p.offset,
                p.line_count, p.line_count == 1 ? "stored line" : "stored lines", p.event_count,
                p.event_count == 1 ? "event" : "events");
  std::string text = line;
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

}  // namespace

std::string infoText(const InfoInput& in) {
  std::string text;
  char line[256];
  // Ends each row with a newline, so a row passed in must not bring its own.
  auto add = [&](const std::string& row) { text += row + "\n"; };
  add("file:          " + toolShownText(in.path) + " (" + countOf(in.bytes, "byte", "bytes") + ")");
  std::string description;
  add("description:   " +
      (descriptionOf(in, &description) ? toolShownText(description) : std::string("(none)")));
  korvo_info facts;
  korvo_get_info(in.song, &facts);
  std::snprintf(line, sizeof line, "tick rate:     %d ticks a second (%d samples a tick)",
                facts.tick_rate, facts.samples_per_tick);
  add(line);
  add("initial speed: " + countOf(facts.speed, "tick", "ticks") + " a line");
  PassLength pass = passOf(in.song);
  add("length:        " + lengthText(pass));
  if (pass.found) {
    std::snprintf(line, sizeof line, "loop point:    order %d, line %d, at %s (%s)", pass.loopOrder,
                  pass.loopLine, countOf(pass.loopStartSamples, "sample", "samples").c_str(),
                  formatTime(pass.loopStartSamples).c_str());
    add(line);
  } else {
    add("loop point:    none found");
  }
  add("channels:      " + channelsText(in.sounding));
  std::vector<korvo_instrument> records = recordsOf(in);
  add("instruments:   " + std::to_string(records.size()) + " defined");
  for (const korvo_instrument& i : records) addInstrument(text, i);
  std::vector<uint8_t> entries = ordersOf(in);
  std::string orders;
  // A jump shows as an arrow and its target position: the entries 0, 1 and 0x80 give " 0 1 ->0".
  // The leading space parts the list from the colon before it.
  for (uint8_t entry : entries)
    orders += ' ' + ((entry & 0x80) ? "->" + std::to_string(entry & 0x7F) : std::to_string(entry));
  add("orders:        " + countOf(static_cast<int64_t>(entries.size()), "entry", "entries") + ":" +
      orders);
  std::vector<std::pair<int, korvo_pattern>> patterns = patternsOf(in);
  add("patterns:      " + std::to_string(patterns.size()) + " used");
  for (const auto& [number, p] : patterns) add(patternText(number, p));
  std::vector<std::string> warnings = toolWarnings(in.song);
  add("warnings:      " +
      (warnings.empty() ? std::string("none") : std::to_string(warnings.size())));
  for (const std::string& warning : warnings) add("  " + toolShownText(warning));
  return text;
}
