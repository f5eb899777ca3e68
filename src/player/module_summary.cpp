// The module summary: a module image read into a KobSummary, bounded by the
// image's length at every step.
#include <cstring>
#include <map>
#include <set>

#include "player.h"

namespace {

unsigned long ul(size_t value) { return static_cast<unsigned long>(value); }

struct Reader {
  const uint8_t* image;
  size_t length;
  KobSummary& summary;
  // Instrument numbers named by events that play, with a count.
  std::map<unsigned, size_t> instrumentUses;
};

// Instrument list: the later of two records with one number wins; numbers
// above 31 have no slot and are skipped.
void readInstruments(Reader& r, const KobLayout& layout) {
  std::map<unsigned, size_t> byNumber;  // number -> index in instruments
  for (size_t k = 0; k < layout.instrumentCount; ++k) {
    size_t pos = layout.instrumentsOffset + k * kobInstrumentRecordBytes;
    unsigned number = r.image[pos];
    KobInstrumentInfo info;
    info.offset = static_cast<uint32_t>(pos);
    info.number = number;
    std::memcpy(info.data.data(), r.image + pos + 1, info.data.size());
    if (number > 31) {
      r.summary.warnings.push_back(kobFormat(
          "instrument record at offset %lu has number %u, above 31: skipped", ul(pos), number));
    } else if (auto earlier = byNumber.find(number); earlier != byNumber.end()) {
      KobInstrumentInfo& replaced = r.summary.instruments[earlier->second];
      r.summary.warnings.push_back(kobFormat(
          "instrument %u is defined twice: the record at offset %lu replaces the one at offset %lu",
          number, ul(pos), ul(replaced.offset)));
      replaced = info;
    } else {
      byNumber[number] = r.summary.instruments.size();
      r.summary.instruments.push_back(info);
    }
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
          kobFormat("order entry %lu jumps to position %u, past the order list", ul(i), target));
    else if (orders[target] & 0x80)
      r.summary.warnings.push_back(
          kobFormat("order entry %lu jumps to position %u, which is itself a jump", ul(i), target));
  }
}

// Reads one event at `pos` into the line, with warnings for what playback
// drops. Returns the event's size, or 0 when it does not fit in the file;
// *jumps tells whether playback takes a jump there.
size_t readEvent(Reader& r, const KobPatternInfo& pattern, KobLineInfo& line, size_t pos,
                 bool* jumps) {
  size_t bytes = kobEventBytes(r.image, r.length, pos);
  if (bytes == 0) return 0;
  KobEventFields fields = kobDecodeEvent(kobEventWord(r.image, r.length, pos));
  KobEventInfo e;
  e.offset = static_cast<uint32_t>(pos);
  e.channel = r.image[pos] & 0x7F;
  e.note = static_cast<uint8_t>(fields.note);
  e.octave = static_cast<uint8_t>(fields.octave);
  e.instrument = static_cast<uint8_t>(fields.instrument);
  e.effect = static_cast<uint8_t>(fields.effect);
  e.param = static_cast<uint8_t>(fields.param);
  line.events.push_back(e);
  *jumps = false;
  auto where = [&] {
    return kobFormat("pattern %u line %u: event at offset %lu", pattern.number, line.line, ul(pos));
  };
  switch (kobEventFault(e.channel, fields)) {
    case KobEventFault::channel:
      r.summary.warnings.push_back(where() +
                                   kobFormat(" is for channel %u, above 8: ignored", e.channel));
      break;
    case KobEventFault::note:
      r.summary.warnings.push_back(where() + kobFormat(" has note value %u: ignored", e.note));
      break;
    case KobEventFault::slideToKeyOff:
      r.summary.warnings.push_back(where() + " slides to a key off: ignored");
      break;
    case KobEventFault::none:
      *jumps = kobEventJumps(fields);
      if (e.note >= 1 && e.note <= 12 && e.instrument != 0 && e.effect != 3)
        ++r.instrumentUses[e.instrument];
      break;
  }
  return bytes;
}

// A line's events up to the one flagged last. A jump (kobEventJumps) ends
// the line at once: the events after it are not applied.
// Returns false when the line runs off the end of the file.
bool readLine(Reader& r, KobPatternInfo& pattern, KobLineInfo& line, size_t* pos) {
  bool jumped = false;
  for (;;) {
    bool jumps = false;
    size_t bytes = readEvent(r, pattern, line, *pos, &jumps);
    if (bytes == 0) {
      r.summary.warnings.push_back(kobFormat(
          "pattern %u line %u: the event at offset %lu runs past the end of the file; the rest "
          "of the pattern is empty",
          pattern.number, line.line, ul(*pos)));
      return false;
    }
    const KobEventInfo& e = line.events.back();
    bool last = (r.image[*pos] & 0x80) != 0;
    *pos += bytes;
    if (!jumped && jumps && !last) {
      jumped = true;
      r.summary.warnings.push_back(
          kobFormat("pattern %u line %u: the events after the jump at offset %lu are not applied",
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
  size_t pos = 0;
  if (!kobPatternOffset(r.image, r.length, table, pattern.number, &pos)) {
    r.summary.warnings.push_back(kobFormat(
        "pattern %u: its offset table entry lies past the end of the file; it plays as empty lines",
        pattern.number));
    return;
  }
  pattern.offset = static_cast<uint32_t>(pos);
  if (pos >= r.length) {
    r.summary.warnings.push_back(
        kobFormat("pattern %u: offset %lu is past the end of the file; it plays as empty lines",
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
        r.summary.warnings.push_back(kobFormat(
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
  r.summary.warnings.push_back(kobFormat(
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
  for (const KobInstrumentInfo& instrument : r.summary.instruments)
    defined.insert(instrument.number);
  for (const auto& [number, uses] : r.instrumentUses)
    if (!defined.count(number))
      r.summary.warnings.push_back(
          kobFormat("instrument %u is not defined: its %lu note%s play silently", number, ul(uses),
                    uses == 1 ? "" : "s"));
}

}  // namespace

KobSummary kobSummarize(const uint8_t* image, uint32_t length) {
  KobSummary summary;
  Reader r{image, image ? length : 0, summary, {}};
  if (!kobHasMagic(image, r.length)) {
    summary.error = "file does not start with \"KOB \"";
    return summary;
  }
  KobLayout layout = kobReadLayout(image, r.length);
  if (layout.fault == KobLayoutFault::header) {
    summary.error = "header runs past the end of the file";
    return summary;
  }
  summary.flags = layout.flags;
  summary.speed = layout.flags & 0x3F;
  summary.samplesPerTick = kobSamplesPerTick(layout.flags);
  summary.hasDescription = layout.hasDescription;
  summary.description.assign(reinterpret_cast<const char*>(image + kobDescriptionOffset),
                             layout.descriptionLength);
  readInstruments(r, layout);
  switch (layout.fault) {
    case KobLayoutFault::none:
    case KobLayoutFault::header:  // refused above
      break;
    case KobLayoutFault::description:
      summary.error = "description runs past the end of the file";
      return summary;
    case KobLayoutFault::instrumentList:
      summary.error = kobFormat("instrument list runs past the end of the file (offset %lu)",
                                ul(layout.faultOffset));
      return summary;
    case KobLayoutFault::instrumentRecord:
      summary.error = kobFormat("instrument record at offset %lu runs past the end of the file",
                                ul(layout.faultOffset));
      return summary;
    case KobLayoutFault::orderList:
      summary.error = kobFormat("order list runs past the end of the file (offset %lu)",
                                ul(layout.faultOffset));
      return summary;
    case KobLayoutFault::orderCount:
      summary.error = kobFormat("order count %u (must be 1..128) at offset %lu", layout.orderCount,
                                ul(layout.faultOffset));
      return summary;
  }
  summary.orders.assign(image + layout.orderListOffset,
                        image + layout.orderListOffset + layout.orderCount);
  checkOrderList(r);
  readPatterns(r, layout.patternTableOffset);
  return summary;
}
