// Reads a module image into a KobSummary, bounded by the image's length at
// every step.
#include "kobinfo.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>

#include "player.h"

namespace {


#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
std::string format(const char* pattern, ...) {
  char text[200];
  va_list args;
  va_start(args, pattern);
  std::vsnprintf(text, sizeof text, pattern, args);
  va_end(args);
  return text;
}

unsigned long ul(size_t value) { return static_cast<unsigned long>(value); }

struct Reader {
  const uint8_t* image;
  size_t length;
  KobSummary& summary;
  // Instrument numbers named by events that play, with a count.
  std::map<unsigned, size_t> instrumentUses;
};

// Instrument list: the later of two records with one number wins; numbers
// above 31 have no slot and are skipped. Returns the offset of the order
// count, or 0 when the list runs off the end of the file.
size_t readInstruments(Reader& r, size_t pos) {
  std::map<unsigned, size_t> byNumber;  // number -> index in instruments
  for (;;) {
    if (pos >= r.length) {
      r.summary.error = format("instrument list runs past the end of the file (offset %lu)", ul(pos));
      return 0;
    }
    unsigned number = r.image[pos];
    if (number == 0) return pos + 1;
    if (pos + kobInstrumentRecordBytes > r.length) {
      r.summary.error = format("instrument record at offset %lu runs past the end of the file", ul(pos));
      return 0;
    }
    KobInstrumentInfo info;
    info.offset = static_cast<uint32_t>(pos);
    info.number = number;
    std::memcpy(info.data.data(), r.image + pos + 1, info.data.size());
    if (number > 31) {
      r.summary.warnings.push_back(
          format("instrument record at offset %lu has number %u, above 31: skipped", ul(pos), number));
    } else if (auto earlier = byNumber.find(number); earlier != byNumber.end()) {
      KobInstrumentInfo& replaced = r.summary.instruments[earlier->second];
      r.summary.warnings.push_back(format(
          "instrument %u is defined twice: the record at offset %lu replaces the one at offset %lu",
          number, ul(pos), ul(replaced.offset)));
      replaced = info;
    } else {
      byNumber[number] = r.summary.instruments.size();
      r.summary.instruments.push_back(info);
    }
    pos += kobInstrumentRecordBytes;
  }
}

void checkOrderList(Reader& r) {
  const std::vector<uint8_t>& orders = r.summary.orders;
  for (size_t i = 0; i < orders.size(); ++i) {
    if (!(orders[i] & 0x80)) continue;
    unsigned target = orders[i] & 0x7F;
    if (i == 0) r.summary.warnings.push_back("the first order entry is a jump");
    if (target >= orders.size())
      r.summary.warnings.push_back(
          format("order entry %lu jumps to position %u, past the order list", ul(i), target));
    else if (orders[target] & 0x80)
      r.summary.warnings.push_back(
          format("order entry %lu jumps to position %u, which is itself a jump", ul(i), target));
  }
}

// Reads one event at `pos` into the line, with warnings for what playback
// drops. Returns the event's size, or 0 when it does not fit in the file.
size_t readEvent(Reader& r, const KobPatternInfo& pattern, KobLineInfo& line, size_t pos) {
  if (pos + 3 > r.length) return 0;
  uint8_t noteByte = r.image[pos + 1], fxByte = r.image[pos + 2];
  size_t bytes = (fxByte & 0x0F) ? 4 : 3;
  if (pos + bytes > r.length) return 0;
  KobEventInfo e;
  e.offset = static_cast<uint32_t>(pos);
  e.channel = r.image[pos] & 0x7F;
  e.note = noteByte & 0x0F;
  e.octave = (noteByte >> 4) & 7;
  e.instrument = static_cast<uint8_t>((fxByte >> 4) | ((noteByte & 0x80) >> 3));
  e.effect = fxByte & 0x0F;
  e.param = bytes == 4 ? (r.image[pos + 3] & 0x7F) : 0;
  line.events.push_back(e);
  auto where = [&] {
    return format("pattern %u line %u: event at offset %lu", pattern.number, line.line, ul(pos));
  };
  if (e.channel >= kobChannelCount) {
    r.summary.warnings.push_back(where() + format(" is for channel %u, above 8: ignored", e.channel));
  } else if (e.note == 13 || e.note == 14) {
    r.summary.warnings.push_back(where() + format(" has note value %u: ignored", e.note));
  } else if (e.effect == 3 && e.note == 15) {
    r.summary.warnings.push_back(where() + " slides to a key off: ignored");
  } else if (e.note >= 1 && e.note <= 12 && e.instrument != 0 && e.effect != 3) {
    ++r.instrumentUses[e.instrument];
  }
  return bytes;
}

// A line's events up to the one flagged last. A jump (effect 13 to a line
// 0..63) ends the line at once: the events after it are not applied.
// Returns false when the line runs off the end of the file.
bool readLine(Reader& r, KobPatternInfo& pattern, KobLineInfo& line, size_t* pos) {
  bool jumped = false;
  for (;;) {
    size_t bytes = readEvent(r, pattern, line, *pos);
    if (bytes == 0) {
      r.summary.warnings.push_back(format(
          "pattern %u line %u: the event at offset %lu runs past the end of the file; the rest "
          "of the pattern is empty",
          pattern.number, line.line, ul(*pos)));
      return false;
    }
    const KobEventInfo& e = line.events.back();
    bool last = (r.image[*pos] & 0x80) != 0;
    *pos += bytes;
    if (!jumped && e.channel < kobChannelCount && e.effect == 13 && e.param < 64 && !last) {
      jumped = true;
      r.summary.warnings.push_back(
          format("pattern %u line %u: the events after the jump at offset %lu are not applied",
                 pattern.number, line.line, ul(e.offset)));
    }
    if (last) return true;
  }
}

/*
** A pattern is read in one forward pass: a stored line is read when the line
** counter reaches its number, so after line n only a line numbered above n
** (and at most 63) can ever be read, and the line flagged last ends the
** pattern. A first line byte numbered above 63 is the usual way to store an
** empty pattern and is not worth a warning.
*/
void readPattern(Reader& r, KobPatternInfo& pattern, size_t table) {
  size_t entry = table + 2 * size_t{pattern.number};
  if (entry + 2 > r.length) {
    r.summary.warnings.push_back(format(
        "pattern %u: its offset table entry lies past the end of the file; it plays as empty lines",
        pattern.number));
    return;
  }
  size_t pos = r.image[entry] | (size_t{r.image[entry + 1]} << 8);
  pattern.offset = static_cast<uint32_t>(pos);
  if (pos >= r.length) {
    r.summary.warnings.push_back(format(
        "pattern %u: offset %lu is past the end of the file; it plays as empty lines",
        pattern.number, ul(pos)));
    return;
  }
  pattern.present = true;
  int previous = -1;
  while (pos < r.length) {
    uint8_t lineByte = r.image[pos];
    unsigned number = lineByte & 0x7F;
    if (number > 63 || static_cast<int>(number) <= previous) {
      if (previous >= 0 || number <= 63)
        r.summary.warnings.push_back(format(
            "pattern %u: line byte %u at offset %lu comes after line %d and is never read",
            pattern.number, number, ul(pos), previous));
      return;
    }
    KobLineInfo line;
    line.offset = static_cast<uint32_t>(pos);
    line.line = static_cast<uint8_t>(number);
    ++pos;
    bool complete = readLine(r, pattern, line, &pos);
    pattern.eventCount += line.events.size();
    pattern.lines.push_back(std::move(line));
    if (!complete || (lineByte & 0x80)) return;
    previous = static_cast<int>(number);
  }
  r.summary.warnings.push_back(format(
      "pattern %u: its data ends at the end of the file without a last line", pattern.number));
}

void readPatterns(Reader& r, size_t table) {
  std::set<unsigned> named;
  for (uint8_t entry : r.summary.orders)
    if (!(entry & 0x80)) named.insert(entry);
  for (unsigned number : named) {
    KobPatternInfo pattern;
    pattern.number = number;
    readPattern(r, pattern, table);
    r.summary.patterns.push_back(std::move(pattern));
  }
  std::set<unsigned> defined;
  for (const KobInstrumentInfo& instrument : r.summary.instruments) defined.insert(instrument.number);
  for (const auto& [number, uses] : r.instrumentUses)
    if (!defined.count(number))
      r.summary.warnings.push_back(format(
          "instrument %u is not defined: its %lu note%s play silently", number, ul(uses),
          uses == 1 ? "" : "s"));
}

// Data bytes 2k go to the carrier's register of group k and 2k + 1 to the
// modulator's (groups 0x20, 0x40, 0x60, 0x80); byte 8 is the channel's
// feedback and connection; bytes 9 and 10 are the carrier's and the
// modulator's waveform.
KobOperatorInfo decodeOperator(const std::array<uint8_t, 11>& data, size_t first) {
  KobOperatorInfo op;
  uint8_t flags = data[first], levels = data[first + 2], rates = data[first + 4],
          sustain = data[first + 6];
  op.tremolo = flags & 0x80;
  op.vibrato = flags & 0x40;
  op.sustained = flags & 0x20;
  op.keyScaleRate = flags & 0x10;
  op.multipleField = flags & 0x0F;
  op.keyScaleLevel = levels >> 6;
  op.level = levels & 0x3F;
  op.attack = rates >> 4;
  op.decay = rates & 0x0F;
  op.sustain = sustain >> 4;
  op.release = sustain & 0x0F;
  op.waveform = data[first + 9] & 3;
  return op;
}

}  // namespace

KobVoiceInfo kobDecodeInstrument(const std::array<uint8_t, 11>& data) {
  KobVoiceInfo voice;
  voice.carrier = decodeOperator(data, 0);
  voice.modulator = decodeOperator(data, 1);
  voice.feedback = (data[8] >> 1) & 7;
  voice.additive = data[8] & 1;
  return voice;
}

unsigned kobMultipleTimesTwo(unsigned field) {
  static const uint8_t twice[16] = {1, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 20, 24, 24, 30, 30};
  return twice[field & 0x0F];
}

KobSummary kobSummarize(const uint8_t* image, uint32_t length) {
  KobSummary summary;
  Reader r{image, image ? length : 0, summary, {}};
  if (r.length < 4 || std::memcmp(image, "KOB ", 4) != 0) {
    summary.error = "file does not start with \"KOB \"";
    return summary;
  }
  if (r.length <= kobFlagsOffset) {
    summary.error = "header runs past the end of the file";
    return summary;
  }
  summary.flags = image[kobFlagsOffset];
  summary.speed = summary.flags & 0x3F;
  summary.samplesPerTick = (summary.flags & 0x60) ? 2450 : 882;
  size_t pos = kobDescriptionOffset;
  if (summary.flags & 0x80) {
    while (pos < r.length && image[pos] != 0) ++pos;
    summary.hasDescription = true;
    summary.description.assign(reinterpret_cast<const char*>(image + kobDescriptionOffset),
                               pos - kobDescriptionOffset);
    if (pos >= r.length) {
      summary.error = "description runs past the end of the file";
      return summary;
    }
    ++pos;
  }
  size_t countAt = readInstruments(r, pos);
  if (countAt == 0) return summary;
  if (countAt >= r.length) {
    summary.error = format("order list runs past the end of the file (offset %lu)", ul(countAt));
    return summary;
  }
  unsigned count = image[countAt];
  if (count == 0 || count > kobMaxOrders) {
    summary.error = format("order count %u (must be 1..128) at offset %lu", count, ul(countAt));
    return summary;
  }
  if (countAt + 1 + count > r.length) {
    summary.error = format("order list runs past the end of the file (offset %lu)", ul(countAt));
    return summary;
  }
  summary.orders.assign(image + countAt + 1, image + countAt + 1 + count);
  checkOrderList(r);
  readPatterns(r, countAt + 1 + count);
  return summary;
}
