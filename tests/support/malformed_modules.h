// The table of hand-made malformed modules, shared by the tests of the
// programs and of the library: each case is either refused by the module
// check (with a part of its reason) or played safely (with a part of the
// warning korvo-info gives for it).
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "kobbuild.h"

namespace malformed {

using Bytes = std::vector<uint8_t>;

inline KobModule baseModule() {
  KobModule m;
  m.instruments = {KobInstrument{1, {0x21, 0x21, 0x10, 0x20, 0xF2, 0xF3, 0x24, 0x24, 0x06, 0, 1}}};
  KobPattern p;
  p.lines = {{0, {{0, 1, 4, 1, 0, 0}, {1, 5, 4, 1, 0, 0}}}, {8, {{0, 15, 0, 0, 0, 0}}}};
  m.patterns = {p};
  m.orders = {0};
  return m;
}

// The base module's layout: 18 header bytes, one 12-byte instrument and its
// end marker, the order count at 31, one order entry, the offset table at 33
// and the pattern data from 35 on.
constexpr size_t orderCountAt = 31;
constexpr size_t tableAt = 33;
constexpr size_t patternAt = 35;

inline Bytes base() { return kobBuild(baseModule()); }

inline Bytes header(uint8_t flags) {
  Bytes b(18, 0);
  b[0] = 'K';
  b[1] = 'O';
  b[2] = 'B';
  b[3] = ' ';
  b[17] = flags;
  return b;
}

// A module whose order list is `orders`, every entry's pattern the base one.
inline Bytes withOrders(std::vector<uint8_t> orders) {
  KobModule m = baseModule();
  m.orders = std::move(orders);
  m.patterns.resize(6, m.patterns[0]);
  return kobBuild(m);
}

inline Bytes withPattern(std::vector<KobEvent> events) {
  KobModule m = baseModule();
  m.patterns[0].lines = {{0, std::move(events)}};
  return kobBuild(m);
}

inline Bytes patched(Bytes b, size_t at, std::vector<uint8_t> bytes) {
  for (size_t i = 0; i < bytes.size(); ++i) b[at + i] = bytes[i];
  return b;
}

inline Bytes cut(Bytes b, size_t length) {
  b.resize(length);
  return b;
}

struct Case {
  const char* name;
  Bytes file;
  // Refused: a part of the reason every program gives. Played: empty.
  std::string refusedFor;
  // Played: a part of the warning korvo-info gives (empty: none expected).
  std::string warning;
};

// Shown by GoogleTest (and so in ctest's test names) in place of the bytes.
inline void PrintTo(const Case& c, std::ostream* out) { *out << '"' << c.name << '"'; }

// A case's name as a GoogleTest parameter name: letters and digits kept,
// everything else '_'.
inline std::string testName(const char* name) {
  std::string out;
  for (const char* p = name; *p; ++p) {
    bool plain = (*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9');
    out += plain ? *p : '_';
  }
  return out;
}

inline std::vector<Case> cases() {
  Bytes described = header(0x86);
  for (char c : std::string("runs to the end")) described.push_back(static_cast<uint8_t>(c));
  Bytes unterminated = header(0x06);
  for (int i = 0; i < 12; ++i) unterminated.push_back(i == 0 ? 1 : 0x20);
  Bytes shortTable = cut(withOrders({0, 1}), tableAt + 1 + 2);  // entry of pattern 1 missing
  Bytes lastEventCut = base();
  lastEventCut.pop_back();  // the key-off event loses its third byte

  Bytes skippedInstrument = base();
  skippedInstrument[18] = 0x3F;

  // A jump to line 40 of a pattern whose stored lines end at the end of the
  // file without the last-line mark: the reader looks for line 40 past them.
  KobModule jumpPastEnd = baseModule();
  jumpPastEnd.orders = {0, 1};
  KobPattern unmarked;
  unmarked.lines = {{0, {{2, 3, 4, 1, 0, 0}}}, {8, {{3, 5, 4, 1, 0, 0}}}};
  jumpPastEnd.patterns = {KobPattern{{{0, {{0, 1, 4, 1, 13, 40}}}}}, unmarked};
  Bytes jumpIntoUnmarked = kobBuild(jumpPastEnd);
  jumpIntoUnmarked[jumpIntoUnmarked.size() - 4] &= 0x7F;  // line 8's byte, before its event
  return {
      {"empty file", {}, "does not start with \"KOB \"", ""},
      {"3 bytes", {'K', 'O', 'B'}, "does not start with \"KOB \"", ""},
      {"lower-case magic", patched(base(), 0, {'k', 'o', 'b'}), "does not start with \"KOB \"", ""},
      {"4 bytes", {'K', 'O', 'B', ' '}, "header runs past the end", ""},
      {"17 bytes", cut(base(), 17), "header runs past the end", ""},
      {"18 bytes", cut(base(), 18), "instrument list runs past the end", ""},
      {"description to the end", described, "description runs past the end", ""},
      {"instrument list without its end", unterminated, "instrument list runs past the end", ""},
      {"order count 0", patched(base(), orderCountAt, {0}), "order count 0", ""},
      {"order count 200", patched(base(), orderCountAt, {200}), "order count 200", ""},
      {"order list cut short", cut(withOrders({0, 0, 0, 0, 0}), orderCountAt + 3),
       "order list runs past the end", ""},
      {"first entry a jump", withOrders({0x81, 0}), "first order entry is a jump", ""},
      {"jump to a jump", withOrders({0, 0x82, 0x81}), "itself a jump", ""},
      {"jump past the order count", withOrders({0, 0x85}), "outside the 2-entry order list", ""},
      {"offset table cut short", shortTable, "offset table entry of pattern 1 runs past the end",
       ""},
      {"pattern offset past the end", patched(base(), tableAt, {0xF0, 0xFF}), "",
       "past the end of the file; it plays as empty lines"},
      {"pattern offset into the header", patched(base(), tableAt, {5, 0}), "", ""},
      {"pattern data ends inside an event", lastEventCut, "", "runs past the end of the file"},
      {"channels 9 to 127",
       withPattern({{9, 1, 4, 1, 0, 0}, {64, 2, 4, 0, 1, 3}, {127, 3, 4, 0, 0, 0}}), "",
       "above 8: ignored"},
      {"notes 13 and 14", withPattern({{0, 13, 4, 1, 0, 0}, {1, 14, 2, 0, 0, 0}}), "",
       "has note value 13: ignored"},
      {"tone slide to a key off", withPattern({{0, 15, 0, 0, 3, 4}}), "", "slides to a key off"},
      {"instrument number 0x3F", skippedInstrument, "", "above 31: skipped"},
      {"jump into a pattern without its last-line mark", jumpIntoUnmarked, "",
       "ends at the end of the file without a last line"},
  };
}

}  // namespace malformed
