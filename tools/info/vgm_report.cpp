// The JSON and text forms of korvo-info's report of a VGM log.
#include "vgm_report.h"

#include "player.h"
#include "toolkit.h"

namespace {

using nlohmann::json;

std::string versionText(uint32_t version) {
  char text[16];
  std::snprintf(text, sizeof text, "%X.%02X", version >> 8, version & 0xFF);
  return text;
}

std::string commandText(int command) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", command);
  return text;
}

// The tags as pairs of English and original text, then the single ones.
struct TagPair {
  const char* name;
  VgmTagField english;
  VgmTagField original;
};
constexpr TagPair tagPairs[] = {{"title", vgmTitle, vgmTitleOriginal},
                                {"game", vgmGame, vgmGameOriginal},
                                {"system", vgmSystem, vgmSystemOriginal},
                                {"author", vgmAuthor, vgmAuthorOriginal}};
struct TagSingle {
  const char* name;
  VgmTagField field;
};
constexpr TagSingle tagSingles[] = {{"date", vgmDate}, {"ripper", vgmRipper}, {"notes", vgmNotes}};

int64_t loopStartSample(const VgmLog& log) { return int64_t{log.totalSamples} - log.loopSamples; }

std::vector<std::string> groupNames(uint32_t groups) {
  std::vector<std::string> names;
  for (int bit = 0; bit < vgmGroupCount; ++bit)
    if (groups & (1u << bit)) names.emplace_back(vgmGroupName(bit));
  return names;
}

}  // namespace

json vgmInfoJson(const VgmInfoInput& in) {
  const VgmLog& log = *in.log;
  const VgmStats& s = log.stats;
  json out;
  out["file"] = in.path;
  out["bytes"] = in.fileBytes;
  out["format"] = "vgm";
  out["compressed"] = log.compressed;
  out["version"] = versionText(log.version);
  out["chipClock"] = log.clock;
  out["clockInHeader"] = log.clockInHeader;
  out["secondChipFlag"] = log.dualChip;
  out["length"] = {{"samples", log.totalSamples}, {"time", formatTime(log.totalSamples)}};
  if (log.loopStart != 0)
    out["loop"] = {{"samples", log.loopSamples},
                   {"time", formatTime(log.loopSamples)},
                   {"startSamples", loopStartSample(log)},
                   {"startTime", formatTime(loopStartSample(log))}};
  else
    out["loop"] = nullptr;
  if (log.hasTags) {
    json tags;
    for (const TagPair& t : tagPairs)
      tags[t.name] = {{"english", log.tags[t.english]}, {"original", log.tags[t.original]}};
    for (const TagSingle& t : tagSingles) tags[t.name] = log.tags[t.field];
    out["tags"] = tags;
  } else {
    out["tags"] = nullptr;
  }
  out["writes"] = s.writes;
  out["registerGroups"] = groupNames(s.groups);
  out["rhythmUsed"] = s.rhythmUsed;
  out["waveformSelectUsed"] = s.waveSelectUsed;
  out["waitSamples"] = s.waitSamples;
  out["secondChipWrites"] = s.secondChipWrites;
  out["dataBlocks"] = s.dataBlocks;
  json others = json::array();
  for (int c = 0; c < 256; ++c)
    if (s.otherCommands[c])
      others.push_back({{"command", commandText(c)}, {"count", s.otherCommands[c]}});
  out["otherChipCommands"] = others;
  out["warnings"] = log.warnings;
  return out;
}

std::string vgmInfoText(const VgmInfoInput& in) {
  const VgmLog& log = *in.log;
  const VgmStats& s = log.stats;
  std::string text;
  auto add = [&](const std::string& label, const std::string& value) {
    std::string row = label + ":";
    row.resize(15, ' ');
    text += row + value + "\n";
  };
  add("file", toolShownText(in.path) + " (" + std::to_string(in.fileBytes) + " bytes" +
                  (log.compressed ? ", gzip-compressed)" : ")"));
  add("format", "VGM " + versionText(log.version) + " register log");
  add("chip clock", std::to_string(log.clock) + " Hz" +
                        (log.clockInHeader ? "" : " (none in the header: the default)") +
                        (log.dualChip ? ", second-chip flag set" : ""));
  add("length", std::to_string(log.totalSamples) + " samples (" + formatTime(log.totalSamples) +
                    ") once through");
  if (log.loopStart != 0)
    add("loop", std::to_string(log.loopSamples) + " samples (" + formatTime(log.loopSamples) +
                    "), from sample " + std::to_string(loopStartSample(log)) + " (" +
                    formatTime(loopStartSample(log)) + ")");
  else
    add("loop", "none");
  if (log.hasTags) {
    for (const TagPair& t : tagPairs) {
      std::string value = toolShownText(log.tags[t.english]);
      if (!log.tags[t.original].empty()) value += " / " + toolShownText(log.tags[t.original]);
      add(t.name, value);
    }
    for (const TagSingle& t : tagSingles) add(t.name, toolShownText(log.tags[t.field]));
  } else {
    add("tags", "(none)");
  }
  add("writes", std::to_string(s.writes) + " register writes");
  std::string groups;
  for (const std::string& name : groupNames(s.groups))
    groups += (groups.empty() ? "" : ", ") + name;
  add("registers", groups.empty() ? "(none)" : groups);
  add("rhythm", s.rhythmUsed ? "used" : "not used");
  add("waveforms", s.waveSelectUsed ? "waveform select used" : "waveform select not used");
  std::string others;
  for (int c = 0; c < 256; ++c)
    if (s.otherCommands[c])
      others +=
          (others.empty() ? "" : ", ") + commandText(c) + " x" + std::to_string(s.otherCommands[c]);
  if (s.secondChipWrites)
    others = "second YM3812 x" + std::to_string(s.secondChipWrites) + (others.empty() ? "" : ", ") +
             others;
  if (s.dataBlocks)
    others += (others.empty() ? "" : ", ") + std::to_string(s.dataBlocks) + " data block(s)";
  add("other chips", others.empty() ? "none" : others);
  add("warnings", log.warnings.empty() ? "none" : std::to_string(log.warnings.size()));
  for (const std::string& warning : log.warnings) text += "  " + toolShownText(warning) + "\n";
  return text;
}
