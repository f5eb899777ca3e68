// What a song holds, as korvo_get_info hands it out: the texts, a module's
// header facts and counts, the length of one pass.
#include <cstring>

#include "korvo_song.h"

using namespace korvo_internal;

namespace {

// The number of bytes of the UTF-8 sequence at `at`, or 0 when it is not a
// valid, shortest-form sequence of a scalar value.
size_t utf8Sequence(const uint8_t* at, size_t left) {
  static const uint32_t smallest[4] = {0, 0x80, 0x800, 0x10000};
  uint8_t lead = at[0];
  size_t extra = lead < 0x80             ? 0
                 : (lead & 0xE0) == 0xC0 ? 1
                 : (lead & 0xF0) == 0xE0 ? 2
                 : (lead & 0xF8) == 0xF0 ? 3
                                         : 4;
  if (extra == 4 || extra >= left) return 0;
  uint32_t code = extra == 0 ? lead : lead & (0x7Fu >> (extra + 1));
  for (size_t k = 1; k <= extra; ++k) {
    if ((at[k] & 0xC0) != 0x80) return 0;
    code = (code << 6) | (at[k] & 0x3Fu);
  }
  if (code < smallest[extra] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return extra + 1;
}

// Bytes from `at` on that are all ASCII: how many, eight at a time where it
// can (a description may fill the whole 16 MiB file).
size_t asciiRun(const uint8_t* at, size_t left) {
  size_t n = 0;
  for (uint64_t word; n + 8 <= left; n += 8) {
    std::memcpy(&word, at + n, 8);
    if (word & 0x8080808080808080ull) break;
  }
  while (n < left && at[n] < 0x80) ++n;
  return n;
}

bool validUtf8(const uint8_t* bytes, size_t length) {
  for (size_t i = 0; i < length;) {
    size_t n = bytes[i] < 0x80 ? asciiRun(bytes + i, length - i)
                               : utf8Sequence(bytes + i, length - i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

// A code point past ASCII as UTF-8, with the C1 controls shown as '?'
// (safeText copies ASCII itself).
void appendSafe(std::string& out, uint32_t code) {
  if (code <= 0x9F) {
    out += '?';
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

int patternCount(const PlayerState& state) {
  bool named[128] = {};
  int count = 0;
  for (unsigned i = 0; i < state.orderCount; ++i) {
    uint8_t entry = state.orderList[i];
    if (!(entry & 0x80) && !named[entry]) {
      named[entry] = true;
      ++count;
    }
  }
  return count;
}

}  // namespace

namespace {

// A GD3 text: the English one, or the original when there is no English.
std::string tagText(const VgmLog& log, VgmTagField english, VgmTagField original) {
  const std::string& text = log.tags[english].empty() ? log.tags[original] : log.tags[english];
  return safeText(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

void moduleInfo(const korvo_song& song, korvo_info* info) {
  uint32_t length = 0;
  const uint8_t* image = songImage(song.song, &length);
  const PlayerState& header = *songHeader(song.song);
  const SongLength& songLength = *songModuleLength(song.song);
  int32_t samplesPerTick = songSamplesPerTick(song.song);
  info->format = KORVO_FORMAT_KOB;
  info->samples_per_tick = samplesPerTick;
  info->tick_rate = KORVO_SAMPLE_RATE / samplesPerTick;
  info->speed = image[kobFlagsOffset] & 0x3F;
  int instruments = 0;
  for (const uint8_t* record : header.instruments) instruments += record != nullptr;
  info->instrument_count = instruments;
  info->order_count = header.orderCount;
  info->pattern_count = patternCount(header);
  info->loop_order = songLength.found ? songLength.loopOrder : -1;
  info->loop_line = songLength.found ? songLength.loopLine : -1;
}

void logInfo(const korvo_song&, korvo_info* info) {
  info->format = KORVO_FORMAT_VGM;
  info->loop_order = -1;
  info->loop_line = -1;
}

}  // namespace

// A module's description, found by the layout walk, or a log's GD3 texts;
// the warnings as safe text.
void korvo_internal::makeTexts(korvo_song& song) {
  for (const std::string& warning : songWarnings(song.song))
    song.warnings.push_back(
        safeText(reinterpret_cast<const uint8_t*>(warning.data()), warning.size()));
  uint32_t length = 0;
  if (const uint8_t* image = songImage(song.song, &length)) {
    KobLayout layout = kobReadLayout(image, length);
    if (layout.hasDescription)
      song.texts[textTitle] = safeText(image + kobDescriptionOffset, layout.descriptionLength);
  } else if (const VgmLog* log = songLog(song.song)) {
    song.texts[textTitle] = tagText(*log, vgmTitle, vgmTitleOriginal);
    song.texts[textAuthor] = tagText(*log, vgmAuthor, vgmAuthorOriginal);
    song.texts[textGame] = tagText(*log, vgmGame, vgmGameOriginal);
    song.texts[textSystem] = tagText(*log, vgmSystem, vgmSystemOriginal);
    song.texts[textDate] = tagText(*log, vgmDate, vgmDate);
    song.texts[textNotes] = tagText(*log, vgmNotes, vgmNotes);
  }
}

std::string korvo_internal::safeText(const uint8_t* bytes, size_t length) {
  std::string out;
  out.reserve(length);  // exact for ASCII, the common case, and for valid UTF-8
  bool utf8 = validUtf8(bytes, length);
  for (size_t i = 0; i < length;) {
    if (bytes[i] < 0x80) {  // ASCII: a run copied as it is, or '?' for a control
      size_t run = i;
      while (run < length && bytes[run] >= 0x20 && bytes[run] < 0x7F) ++run;
      if (run == i) {
        out += '?';
        ++run;
      } else {
        out.append(reinterpret_cast<const char*>(bytes + i), run - i);
      }
      i = run;
      continue;
    }
    size_t n = utf8 ? utf8Sequence(bytes + i, length - i) : 1;
    uint32_t code = bytes[i];
    if (n > 1) {
      code = bytes[i] & (0x7Fu >> n);
      for (size_t k = 1; k < n; ++k) code = (code << 6) | (bytes[i + k] & 0x3Fu);
    }
    appendSafe(out, code);
    i += n;
  }
  return out;
}

std::string korvo_internal::shownName(const char* name) {
  std::string shown;
  auto bytes = reinterpret_cast<const uint8_t*>(name);
  size_t length = std::strlen(name);
  for (size_t i = 0; i < length;) {
    size_t n = utf8Sequence(bytes + i, length - i);
    bool c1 = n == 2 && bytes[i] == 0xC2 && bytes[i + 1] < 0xA0;
    if (n == 0 || c1) {
      shown += '?';
      i += n == 0 ? 1 : n;
      continue;
    }
    shown.append(name + i, n);
    i += n;
  }
  return playerShownText(shown);
}

int korvo_get_info_sized(const korvo_song* song, korvo_info* info, size_t info_size) {
  if (song == nullptr) return KORVO_ERROR_ARGUMENT;
  korvo_info full{};
  full.title = song->texts[textTitle].c_str();
  full.author = song->texts[textAuthor].c_str();
  full.game = song->texts[textGame].c_str();
  full.system = song->texts[textSystem].c_str();
  full.date = song->texts[textDate].c_str();
  full.notes = song->texts[textNotes].c_str();
  full.chip_clock = songChipClock(song->song);
  full.song_samples = songEndFor(song->song, 0);
  if (songFormat(song->song) == SongFormat::module)
    moduleInfo(*song, &full);
  else
    logInfo(*song, &full);
  if (!fillSized(info, info_size, KORVO_FIELD_END(korvo_info, loop_line), full))
    return KORVO_ERROR_ARGUMENT;
  return KORVO_OK;
}
