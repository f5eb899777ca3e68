// How long a song plays before it repeats. A private copy of the sequencer
// runs silently (ticks only, no samples, no chip) until it reaches a line it
// has reached before; the repeated line is the loop point. This is the same
// sequencer code that plays the song, so speed changes, jumps and the order
// list's wrap count exactly as they are heard.
#include "player_core.h"

/*
** A line is an order position (0..255: an 8-bit index, although a checked
** module keeps it below its order count) and a line number 0..63, whether
** the pattern stores it or not. Reaching the same line again does not mean
** the sequencer is in the same state (the speed may differ), which is why
** this is the visited-lines rule and not an exact cycle search. There are at
** most 256 x 64 lines, so a repeat always comes within 16385 line ticks, each
** at most 127 ticks long: the search ends whatever the module holds.
*/
static constexpr int orderPositions = 256;
static_assert(sizeof SongLengthScratch::firstTick ==
              sizeof(uint32_t) * orderPositions * linesPerPattern);

SongLength playerSongLength(const uint8_t* image, uint32_t length, int64_t limitSamples,
                            SongLengthScratch* scratch) {
  SongLength result;
  if (!kobHasMagic(image, length)) return result;
  PlayerState s{};
  HeaderText description;
  int32_t tickSamples = 882;
  headerRead(s, image, length, &tickSamples, &description);
  result.samplesPerTick = tickSamples;
  const RegisterSink silent{nullptr, nullptr};

  // The tick (plus one) at which each line was first read; rows of the table
  // are cleared when first used, as most songs touch only a few positions.
  uint32_t(&firstTick)[orderPositions][linesPerPattern] = scratch->firstTick;
  uint64_t rowCleared[orderPositions / 64] = {};

  for (int64_t tick = 0;;) {
    int64_t at = tick * tickSamples;
    if (at > limitSamples) {
      result.samples = limitSamples;
      return result;
    }
    unsigned order = s.orderIndex;
    unsigned line = s.line;
    uint64_t rowBit = uint64_t{1} << (order % 64);
    if (!(rowCleared[order / 64] & rowBit)) {
      rowCleared[order / 64] |= rowBit;
      for (uint32_t& entry : firstTick[order]) entry = 0;
    }
    if (firstTick[order][line] != 0) {
      result.found = true;
      result.samples = at;
      result.loopStartSamples = int64_t{firstTick[order][line] - 1} * tickSamples;
      result.loopOrder = static_cast<uint8_t>(order);
      result.loopLine = static_cast<uint8_t>(line);
      return result;
    }
    firstTick[order][line] = static_cast<uint32_t>(tick + 1);
    // This tick reads the line; the ticks until the next one only count
    // down, so they are passed over at once.
    sequencerTick(s, silent);
    int waiting = s.tickCountdown > 0 ? s.tickCountdown : 0;
    s.tickCountdown = 0;
    tick += 1 + waiting;
  }
}
