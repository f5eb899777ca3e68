// Writes KOB module files from the records of kobbuild.h.
#include "kobbuild.h"

#include <cstddef>

// Packs the records of kobbuild.h into one module image in a single forward pass. kobBuild writes
// the header, instruments and orders, leaves room for the offset table, then fills each entry as
// appendPattern adds that pattern, its events packed by kobEncodeEvent. Event fields and line
// numbers are masked to their width, so a value out of range is cut without an error.
std::vector<uint8_t> kobEncodeEvent(const KobEvent& event) {
  std::vector<uint8_t> bytes;
  bytes.push_back(static_cast<uint8_t>(event.channel & 0x7F));
  // Instrument bit 4 lands in bit 7 here and its low four bits in the next byte: note 5, octave 4
  // and instrument 17 give 0xC5, then 0x10 without an effect.
  bytes.push_back(static_cast<uint8_t>((event.note & 0x0F) | ((event.octave & 7) << 4) |
                                       ((event.instrument & 0x10) << 3)));
  bytes.push_back(static_cast<uint8_t>((event.effect & 0x0F) | ((event.instrument & 0x0F) << 4)));
  if ((event.effect & 0x0F) != 0) bytes.push_back(static_cast<uint8_t>(event.param & 0x7F));
  return bytes;
}

static void appendPattern(std::vector<uint8_t>& out, const KobPattern& pattern) {
  if (pattern.lines.empty()) {
    out.push_back(0xFF);
    return;
  }
  for (size_t l = 0; l < pattern.lines.size(); ++l) {
    const KobLine& line = pattern.lines[l];
    bool lastLine = l + 1 == pattern.lines.size();
    out.push_back(static_cast<uint8_t>((line.line & 0x7F) | (lastLine ? 0x80 : 0)));
    for (size_t e = 0; e < line.events.size(); ++e) {
      std::vector<uint8_t> bytes = kobEncodeEvent(line.events[e]);
      if (e + 1 == line.events.size()) bytes[0] |= 0x80;
      for (uint8_t b : bytes) out.push_back(b);
    }
  }
}

std::vector<uint8_t> kobBuild(const KobModule& module) {
  std::vector<uint8_t> out(17, 0);
  out[0] = 'K';
  out[1] = 'O';
  out[2] = 'B';
  out[3] = ' ';
  out.push_back(
      static_cast<uint8_t>(module.hasDescription ? (module.flags | 0x80) : (module.flags & 0x7F)));
  if (module.hasDescription) {
    for (char c : module.description) out.push_back(static_cast<uint8_t>(c));
    out.push_back(0);
  }
  for (const KobInstrument& instrument : module.instruments) {
    out.push_back(instrument.number);
    for (uint8_t b : instrument.data) out.push_back(b);
  }
  // A zero in the number's place ends the instrument list, so no instrument may be numbered 0.
  out.push_back(0);
  out.push_back(static_cast<uint8_t>(module.orders.size()));
  for (uint8_t order : module.orders) out.push_back(order);
  size_t table = out.size();
  out.resize(table + 2 * module.patterns.size(), 0);
  for (size_t p = 0; p < module.patterns.size(); ++p) {
    // Offsets count from the start of the file and are stored low byte first: 300 becomes 0x2C,
    // 0x01.
    size_t offset = out.size();
    out[table + 2 * p] = static_cast<uint8_t>(offset & 0xFF);
    out[table + 2 * p + 1] = static_cast<uint8_t>((offset >> 8) & 0xFF);
    appendPattern(out, module.patterns[p]);
  }
  return out;
}
