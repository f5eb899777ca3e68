// What a report of a file needs beyond the song's facts: the format a
// file's first bytes name, the warnings the file carries, its own texts, a
// module's order list and patterns, and a log's header and command counts.
#include "korvo_song.h"

using namespace korvo_internal;

// Answers questions about a file from what the engine already holds, without changing the song.
// Only the probe works on bare bytes and needs no song; null data is an unknown format whatever
// the size. The other calls ask the engine for a module's summary or for a log, and a null there
// means the question does not suit this song. They then answer with null, -1, 0 or
// KORVO_ERROR_ARGUMENT, according to their return type.
int korvo_probe(const void* data, size_t size) {
  if (data == nullptr) return KORVO_FORMAT_UNKNOWN;
  switch (songProbe(static_cast<const uint8_t*>(data), size)) {
    case SongProbe::module:
      return KORVO_FORMAT_KOB;
    case SongProbe::log:
      return KORVO_FORMAT_VGM;
    case SongProbe::compressedLog:
      return KORVO_FORMAT_VGZ;
    case SongProbe::unknown:
      break;
  }
  return KORVO_FORMAT_UNKNOWN;
}

size_t korvo_warning_count(const korvo_song* song) { return song ? song->warnings.size() : 0; }

// The pointer leads into the song's own string, so it is valid only until korvo_close and is not
// the caller's to free.
const char* korvo_get_warning(const korvo_song* song, size_t index) {
  if (song == nullptr || index >= song->warnings.size()) return nullptr;
  return song->warnings[index].c_str();
}

namespace {

// The size counts zero bytes inside the text, where strlen on the result would stop early.
const char* textOf(const std::string& text, size_t* length) {
  if (length) *length = text.size();
  return text.c_str();
}

}  // namespace

// A module's description lies in its image (its terminating zero after
// it); a log's tags are the reader's strings.
const char* korvo_get_file_text(const korvo_song* song, int which, size_t* length) {
  // Cleared first, so that each null return below leaves a length of 0.
  if (length) *length = 0;
  if (song == nullptr) return nullptr;
  if (const KobSummary* summary = songModuleSummary(song->song)) {
    if (which != KORVO_TEXT_DESCRIPTION || !summary->hasDescription) return nullptr;
    return textOf(summary->description, length);
  }
  const VgmLog* log = songLog(song->song);
  // The public text numbers must follow the order of the log's tags: KORVO_TEXT_TITLE itself gives
  // field 0, and a number below it goes negative and is refused. An empty tag in a log that has
  // tags comes back as "", not null.
  int field = which - KORVO_TEXT_TITLE;
  if (log == nullptr || !log->hasTags || field < 0 || field >= vgmTagCount) return nullptr;
  return textOf(log->tags[static_cast<size_t>(field)], length);
}

int korvo_get_order(const korvo_song* song, int position) {
  const KobSummary* summary = song ? songModuleSummary(song->song) : nullptr;
  // A log or a null song ends here too, with the same -1 as a position past the end: of three
  // orders, 2 is the last position.
  if (summary == nullptr || position < 0 || static_cast<size_t>(position) >= summary->orders.size())
    return -1;
  return summary->orders[static_cast<size_t>(position)];
}

int korvo_get_pattern_sized(const korvo_song* song, int number, korvo_pattern* pattern,
                            size_t pattern_size) {
  const KobSummary* summary = song ? songModuleSummary(song->song) : nullptr;
  if (summary == nullptr || number < 0 || number > 127) return KORVO_ERROR_ARGUMENT;
  korvo_pattern full{};
  // A number that no pattern carries leaves the struct zeroed and still returns KORVO_OK, so
  // callers must look at `named`.
  for (const KobPatternInfo& p : summary->patterns) {
    if (p.number != static_cast<unsigned>(number)) continue;
    full.named = 1;
    full.present = p.present ? 1 : 0;
    full.offset = p.offset;
    // Lines past the 64th are dropped, which keeps the write inside `lines`; line_count then stays
    // at 64.
    for (const KobLineInfo& line : p.lines)
      if (full.line_count < 64) full.lines[full.line_count++] = line.line;
    full.event_count = static_cast<int>(p.eventCount);
  }
  return fillSized(pattern, pattern_size, KORVO_FIELD_END(korvo_pattern, event_count), full)
             ? KORVO_OK
             : KORVO_ERROR_ARGUMENT;
}

int korvo_get_log_info_sized(const korvo_song* song, korvo_log_info* info, size_t info_size) {
  const VgmLog* log = song ? songLog(song->song) : nullptr;
  if (log == nullptr) return KORVO_ERROR_ARGUMENT;
  const VgmStats& stats = log->stats;
  korvo_log_info full{};
  full.compressed = log->compressed;
  full.version = log->version;
  full.clock_in_header = log->clockInHeader;
  full.second_chip_flag = log->dualChip;
  full.total_samples = log->totalSamples;
  // A loopStart of 0 stands for no loop; loop_samples is passed on as read, whatever this flag
  // says.
  full.has_loop = log->loopStart != 0;
  full.loop_samples = log->loopSamples;
  full.has_tags = log->hasTags;
  full.writes = stats.writes;
  full.second_chip_writes = stats.secondChipWrites;
  full.wait_samples = stats.waitSamples;
  full.data_blocks = stats.dataBlocks;
  full.register_groups = stats.groups;
  full.rhythm_used = stats.rhythmUsed;
  full.wave_select_used = stats.waveSelectUsed;
  return fillSized(info, info_size, KORVO_FIELD_END(korvo_log_info, wave_select_used), full)
             ? KORVO_OK
             : KORVO_ERROR_ARGUMENT;
}

// 0 means a command that was not counted as well as a bad number or a song that is no log.
int64_t korvo_get_log_command_count(const korvo_song* song, int command) {
  const VgmLog* log = song ? songLog(song->song) : nullptr;
  if (log == nullptr || command < 0 || command > 255) return 0;
  return log->stats.otherCommands[static_cast<size_t>(command)];
}

// Keeps a caller's loop up to KORVO_REGISTER_GROUPS in step with the names the reader has.
static_assert(KORVO_REGISTER_GROUPS == vgmGroupCount);

const char* korvo_register_group_name(int group) {
  return group >= 0 && group < vgmGroupCount ? vgmGroupName(group) : nullptr;
}
