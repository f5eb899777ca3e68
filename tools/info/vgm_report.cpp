// The JSON and text forms of korvo-info's report of a VGM log.
#include "vgm_report.h"

#include <vector>

#include "channel_report.h"
#include "info_report.h"
#include "toolkit.h"

namespace {

using nlohmann::json;

// Reports a VGM register log as a JSON object and as terminal text. Both forms start from factsOf,
// which gathers the log's facts, the chip clock and the warnings in one LogFacts, and then fetch
// the tag texts and the per-command counts from the library as they go. The same two tag tables
// drive both forms, so a tag added there appears in each. The channel lists and the JSON handling
// of the path are shared with the module report.
std::string versionText(uint32_t version) {
  char text[16];
  // The version holds its digits in hexadecimal, so 0x151 prints as 1.51: shifted right by 8 it is
  // 1, and its low byte 0x51 prints as 51.
  std::snprintf(text, sizeof text, "%X.%02X", version >> 8, version & 0xFF);
  return text;
}

// Pads to two digits, so command 5 is 0x05. The callers pass 0 to 255, which fits the buffer with
// its closing zero.
std::string commandText(int command) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", command);
  return text;
}

// The tags as pairs of English and original text, then the single ones.
struct TagPair {
  const char* name;
  korvo_text english;
  korvo_text original;
};
// The names serve as JSON keys and as row labels. The order of the table shows only in the text,
// since nlohmann::json sorts its keys.
constexpr TagPair tagPairs[] = {{"title", KORVO_TEXT_TITLE, KORVO_TEXT_TITLE_ORIGINAL},
                                {"game", KORVO_TEXT_GAME, KORVO_TEXT_GAME_ORIGINAL},
                                {"system", KORVO_TEXT_SYSTEM, KORVO_TEXT_SYSTEM_ORIGINAL},
                                {"author", KORVO_TEXT_AUTHOR, KORVO_TEXT_AUTHOR_ORIGINAL}};
struct TagSingle {
  const char* name;
  korvo_text field;
};
constexpr TagSingle tagSingles[] = {
    {"date", KORVO_TEXT_DATE}, {"ripper", KORVO_TEXT_RIPPER}, {"notes", KORVO_TEXT_NOTES}};

// A tag's text as the file holds it ("" without a tag).
std::string tag(const korvo_song* log, korvo_text field) {
  size_t length = 0;
  const char* text = korvo_get_file_text(log, field, &length);
  // A missing text and an empty one both end as "", so the callers use has_tags to tell whether
  // there are tags at all.
  return text ? std::string(text, length) : std::string();
}

// The header's and the command pass's facts with the chip's clock.
struct LogFacts {
  korvo_log_info log{};
  int64_t clock = 0;
  std::vector<std::string> warnings;
};

LogFacts factsOf(const korvo_song* song) {
  LogFacts facts;
  korvo_get_log_info(song, &facts.log);
  korvo_info info;
  korvo_get_info(song, &info);
  // The clock comes from korvo_info; the log's own facts are used only to tell whether the header
  // gave one. If it did not, the text calls this value the default.
  facts.clock = info.chip_clock;
  facts.warnings = toolWarnings(song);
  return facts;
}

// The loop runs to the end of the log, so with 100000 samples in total and a loop of 60000 it
// starts at 40000. The result has meaning only when has_loop is set, which both callers test
// first.
int64_t loopStartSample(const korvo_log_info& log) { return log.total_samples - log.loop_samples; }

// The names follow bit order: 0b101 gives the names of groups 0 and 2, and 0 gives an empty list.
std::vector<std::string> groupNames(unsigned groups) {
  std::vector<std::string> names;
  for (int bit = 0; bit < KORVO_REGISTER_GROUPS; ++bit)
    if (groups & (1u << bit)) names.emplace_back(korvo_register_group_name(bit));
  return names;
}

}  // namespace

json vgmInfoJson(const VgmInfoInput& in) {
  LogFacts facts = factsOf(in.log);
  const korvo_log_info& log = facts.log;
  json out;
  infoPutText(out, "file", in.path);
  out["bytes"] = in.fileBytes;
  out["format"] = "vgm";
  out["compressed"] = log.compressed != 0;
  out["version"] = versionText(log.version);
  out["chipClock"] = facts.clock;
  out["clockInHeader"] = log.clock_in_header != 0;
  out["secondChipFlag"] = log.second_chip_flag != 0;
  out["length"] = {{"samples", log.total_samples},
                   {"seconds", toolSeconds(log.total_samples)},
                   {"time", formatTime(log.total_samples)}};
  if (log.has_loop)
    out["loop"] = {{"samples", log.loop_samples},
                   {"seconds", toolSeconds(log.loop_samples)},
                   {"time", formatTime(log.loop_samples)},
                   {"startSamples", loopStartSample(log)},
                   {"startSeconds", toolSeconds(loopStartSample(log))},
                   {"startTime", formatTime(loopStartSample(log))}};
  else
    out["loop"] = nullptr;
  if (log.has_tags) {
    json tags;
    for (const TagPair& t : tagPairs)
      tags[t.name] = {{"english", tag(in.log, t.english)}, {"original", tag(in.log, t.original)}};
    for (const TagSingle& t : tagSingles) tags[t.name] = tag(in.log, t.field);
    out["tags"] = tags;
  } else {
    out["tags"] = nullptr;
  }
  out["writes"] = log.writes;
  out["registerGroups"] = groupNames(log.register_groups);
  out["rhythmUsed"] = log.rhythm_used != 0;
  out["channelsSounding"] = channelsJson(in.sounding);
  out["waveformSelectUsed"] = log.wave_select_used != 0;
  out["waitSamples"] = log.wait_samples;
  out["secondChipWrites"] = log.second_chip_writes;
  out["dataBlocks"] = log.data_blocks;
  json others = json::array();
  // Each of the 256 command bytes is asked for, and the condition drops those with a count of 0.
  for (int c = 0; c < 256; ++c)
    if (int64_t count = korvo_get_log_command_count(in.log, c))
      others.push_back({{"command", commandText(c)}, {"count", count}});
  out["otherChipCommands"] = others;
  out["warnings"] = facts.warnings;
  return out;
}

std::string vgmInfoText(const VgmInfoInput& in) {
  LogFacts facts = factsOf(in.log);
  const korvo_log_info& log = facts.log;
  std::string text;
  auto add = [&](const std::string& label, const std::string& value) {
    std::string row = label + ":";
    // Pads the label to 15 characters, the column that infoText uses too. A longer label would be
    // cut; the longest in use, "other chips:", takes 12.
    row.resize(15, ' ');
    text += row + value + "\n";
  };
  add("file", toolShownText(in.path) + " (" + std::to_string(in.fileBytes) + " bytes" +
                  (log.compressed ? ", gzip-compressed)" : ")"));
  add("format", "VGM " + versionText(log.version) + " register log");
  add("chip clock", std::to_string(facts.clock) + " Hz" +
                        (log.clock_in_header ? "" : " (none in the header: the default)") +
                        (log.second_chip_flag ? ", second-chip flag set" : ""));
  add("length", std::to_string(log.total_samples) + " samples (" + formatTime(log.total_samples) +
                    ") once through");
  if (log.has_loop)
    add("loop", std::to_string(log.loop_samples) + " samples (" + formatTime(log.loop_samples) +
                    "), from sample " + std::to_string(loopStartSample(log)) + " (" +
                    formatTime(loopStartSample(log)) + ")");
  else
    add("loop", "none");
  if (log.has_tags) {
    for (const TagPair& t : tagPairs) {
      std::string value = toolShownText(tag(in.log, t.english));
      std::string original = tag(in.log, t.original);
      // An empty original adds nothing, so a tag given only in English shows without the slash.
      if (!original.empty()) value += " / " + toolShownText(original);
      add(t.name, value);
    }
    for (const TagSingle& t : tagSingles) add(t.name, toolShownText(tag(in.log, t.field)));
  } else {
    add("tags", "(none)");
  }
  add("writes", std::to_string(log.writes) + " register writes");
  std::string groups;
  for (const std::string& name : groupNames(log.register_groups))
    groups += (groups.empty() ? "" : ", ") + name;
  add("registers", groups.empty() ? "(none)" : groups);
  add("rhythm",
      log.rhythm_used ? "used (channels 7 to 9 play the drums while it is on)" : "not used");
  add("channels", channelsText(in.sounding));
  add("waveforms", log.wave_select_used ? "waveform select used" : "waveform select not used");
  std::string others;
  for (int c = 0; c < 256; ++c)
    if (int64_t count = korvo_get_log_command_count(in.log, c))
      others += (others.empty() ? "" : ", ") + commandText(c) + " x" + std::to_string(count);
  // The second chip goes before the commands and the data blocks after them, with a comma only
  // where there is something to part: "second YM3812 x12, 0xA0 x3, 2 data block(s)".
  if (log.second_chip_writes)
    others = "second YM3812 x" + std::to_string(log.second_chip_writes) +
             (others.empty() ? "" : ", ") + others;
  if (log.data_blocks)
    others += (others.empty() ? "" : ", ") + std::to_string(log.data_blocks) + " data block(s)";
  add("other chips", others.empty() ? "none" : others);
  add("warnings", facts.warnings.empty() ? "none" : std::to_string(facts.warnings.size()));
  for (const std::string& warning : facts.warnings) text += "  " + toolShownText(warning) + "\n";
  return text;
}
