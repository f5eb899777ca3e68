// What a song holds, as korvo_get_info hands it out: the module's header
// facts, its counts and the length of one pass.
#include "driver.h"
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

bool validUtf8(const uint8_t* bytes, size_t length) {
  for (size_t i = 0; i < length;) {
    size_t n = bytes[i] < 0x80 ? 1 : utf8Sequence(bytes + i, length - i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

// A code point as UTF-8, with the controls (C0, DEL and C1) shown as '?'.
void appendSafe(std::string& out, uint32_t code) {
  if (code < 0x20 || (code >= 0x7F && code <= 0x9F)) {
    out += '?';
  } else if (code < 0x80) {
    out += static_cast<char>(code);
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

// The description as the module stores it, found by the layout walk.
std::string korvo_internal::moduleTitle(const korvo_song& song) {
  KobLayout layout = kobReadLayout(song.bytes, song.length);
  if (!layout.hasDescription) return "";
  return safeText(song.bytes + kobDescriptionOffset, layout.descriptionLength);
}

std::string korvo_internal::safeText(const uint8_t* bytes, size_t length) {
  std::string out;
  out.reserve(length);  // exact for ASCII, the common case, and for valid UTF-8
  bool utf8 = validUtf8(bytes, length);
  for (size_t i = 0; i < length;) {
    if (bytes[i] < 0x80) {  // ASCII: the byte itself, or '?' for a control
      out += bytes[i] < 0x20 || bytes[i] == 0x7F ? '?' : static_cast<char>(bytes[i]);
      ++i;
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

int korvo_get_info(const korvo_song* song, korvo_info* info) {
  if (song == nullptr || info == nullptr) return KORVO_ERROR_ARGUMENT;
  *info = korvo_info{};
  info->title = info->author = info->game = info->system = info->date = info->notes = "";
  info->chip_clock = chipClockHz;
  switch (song->kind) {
    case SongKind::kob: {
      const PlayerState& state = song->player.state;
      info->format = KORVO_FORMAT_KOB;
      info->title = song->title.c_str();
      info->samples_per_tick = song->player.samplesPerTick;
      info->tick_rate = KORVO_SAMPLE_RATE / song->player.samplesPerTick;
      info->speed = song->bytes[kobFlagsOffset] & 0x3F;
      int instruments = 0;
      for (const uint8_t* record : state.instruments) instruments += record != nullptr;
      info->instrument_count = instruments;
      info->order_count = state.orderCount;
      info->pattern_count = patternCount(state);
      info->song_samples = endFor(*song, 0);
      info->loop_order = song->songLength.found ? song->songLength.loopOrder : -1;
      info->loop_line = song->songLength.found ? song->songLength.loopLine : -1;
      break;
    }
    case SongKind::vgm:
      logInfo(*song, info);
      break;
  }
  return KORVO_OK;
}
