// Canon in D (Pachelbel), the long example: the eight-note ground bass under
// three violins that play the same chain of variations, each entering two
// bars after the one before, with a harp's running sixteenths, a pad and,
// from the middle on, drums. All nine channels are in use.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "music.h"
#include "patches.h"
#include "songs.h"

namespace {

enum Instrument : uint8_t { bass = 1, harp, pad, violin, kick, snare, hat, violinSoft };
enum Channel { low, harpChannel, padLow, violin1, violin2, violin3, padHigh, drums, hats };

constexpr int beatLines = 4;  // one line a sixteenth
constexpr int cycleLines = 8 * beatLines;
constexpr int cycles = 24;

const char* const progression[8] = {"D", "A", "Bm", "F#m", "G", "D", "G", "A"};
const char* const ground[8] = {"D3", "A2", "B2", "F#2", "G2", "D2", "G2", "A2"};
// One tone of each chord, the line that the quarter-note variations follow.
const char* const upperLine[8] = {"F#5", "E5", "D5", "C#5", "B4", "A4", "B4", "C#5"};
const char* const middleLine[8] = {"D5", "C#5", "B4", "A4", "G4", "F#4", "G4", "E4"};

Chord chordOf(int beat) { return parseChord(progression[beat]); }

// A variation is one cycle (eight beats) of the violin line.
using Variation = std::string;

std::string name(Pitch p) {
  static const char* const names[12] = {"C",  "C#", "D",  "D#", "E",  "F",
                                        "F#", "G",  "G#", "A",  "A#", "B"};
  return std::string(names[p.semitone]) + std::to_string(p.octave);
}

Variation quarters(const char* const (&line)[8], int octaveShift) {
  Variation v;
  for (const char* tone : line) v += name(transpose(parsePitch(tone), 12 * octaveShift)) + ":4 ";
  return v;
}

// Each beat's tone of `line` with a four-sixteenth figure: degree offsets
// in D major from that tone.
Variation figured(const char* const (&line)[8], const int (&figure)[4], int octaveShift) {
  Variation v;
  for (const char* tone : line) {
    Pitch base = transpose(parsePitch(tone), 12 * octaveShift);
    for (int step : figure) v += name(diatonicStep(base, step, dMajorScale)) + ":1 ";
  }
  return v;
}

// Each beat's chord broken into sixteenths from `floor`, in the given order
// of chord tones.
Variation broken(const char* floor, const int (&order)[4]) {
  Variation v;
  for (int beat = 0; beat < 8; ++beat) {
    std::vector<Pitch> tones = chordTones(chordOf(beat), parsePitch(floor), 4);
    for (int index : order) v += name(tones[index]) + ":1 ";
  }
  return v;
}

// Dotted rhythm on each beat's tone: three sixteenths and its upper
// neighbour for one.
Variation dotted(const char* const (&line)[8], int octaveShift) {
  Variation v;
  for (const char* tone : line) {
    Pitch base = transpose(parsePitch(tone), 12 * octaveShift);
    v += name(base) + ":3 " + name(diatonicStep(base, 1, dMajorScale)) + ":1 ";
  }
  return v;
}

std::vector<Variation> violinChain() {
  const int descending[4] = {0, -1, -2, -3};
  const int turn[4] = {0, 1, 0, -1};
  const int rising[4] = {-3, -2, -1, 0};
  const int up[4] = {0, 1, 2, 3};
  const int down[4] = {3, 2, 1, 0};
  const int wave[4] = {0, 2, 1, 3};
  return {
      quarters(upperLine, 0),
      quarters(middleLine, 0),
      "D4:2 F#4 A4 G4 F#4 D4 F#4 E4 D4 B3 D4 A4 G4 B4 A4 G4",
      "F#4:2 D4 E4 C#5 D5 F#5 A5 A4 B4 G4 A4 F#4 G4 B4 A4 C#5",
      broken("D4", up),
      figured(upperLine, descending, 0),
      figured(middleLine, turn, 0),
      dotted(upperLine, 0),
      broken("A4", down),
      figured(middleLine, rising, 0),
      "D5:2 F#5 A5 G5 F#5 D5 F#5 E5 D5 B4 D5 A5 G5 B5 A5 G5",
      broken("F#4", wave),
      dotted(middleLine, 0),
      figured(upperLine, turn, 0),
      quarters(upperLine, 1),
      broken("D5", up),
      figured(upperLine, descending, 1),
      quarters(middleLine, 1),
      broken("A4", wave),
      dotted(upperLine, 0),
      quarters(upperLine, 0),
      quarters(middleLine, 0),
  };
}

void groundBass(Score& score, int start, bool eighths) {
  for (int beat = 0; beat < 8; ++beat) {
    Pitch root = parsePitch(ground[beat]);
    int at = start + beat * beatLines;
    score.note(at, low, root, bass);
    if (eighths) score.note(at + 2, low, transpose(root, 12), bass);
  }
}

void harpFigures(Score& score, int start) {
  static const int shape[4] = {0, 1, 2, 1};
  for (int beat = 0; beat < 8; ++beat) {
    std::vector<Pitch> tones = chordTones(chordOf(beat), parsePitch("D3"), 3);
    for (int i = 0; i < beatLines; ++i)
      score.note(start + beat * beatLines + i, harpChannel, tones[shape[i]], harp);
  }
}

void padChords(Score& score, int start, Pitch held[2]) {
  for (int beat = 0; beat < 8; ++beat) {
    std::vector<Pitch> tones = chordTones(chordOf(beat), parsePitch("A3"), 2);
    const Channel channels[2] = {padLow, padHigh};
    for (int v = 0; v < 2; ++v) {
      if (tones[v].semitone == held[v].semitone && tones[v].octave == held[v].octave) continue;
      score.note(start + beat * beatLines, channels[v], tones[v], pad);
      held[v] = tones[v];
    }
  }
}

void drumBars(Score& score, int start, bool snares, int hatStep) {
  for (int bar = 0; bar < 2; ++bar) {
    int at = start + bar * 16;
    score.note(at, drums, parsePitch("D2"), kick, fxPortaDown, 30);
    score.note(at + 8, drums, parsePitch("D2"), kick, fxPortaDown, 30);
    if (snares) {
      score.note(at + 4, drums, parsePitch("G3"), snare);
      score.note(at + 12, drums, parsePitch("G3"), snare);
    }
    if (hatStep)
      for (int i = 0; i < 16; i += hatStep)
        score.note(at + i, hats, parsePitch("D6"), hat, fxSetVolume, i % 4 == 0 ? 56 : 46);
  }
}

// The last cycle: one held D major chord that fades out, every voice
// sliding its volume down on a few lines.
void ending(Score& score, int start) {
  score.note(start, low, parsePitch("D2"), bass);
  score.note(start, harpChannel, parsePitch("D3"), harp);
  score.note(start, padLow, parsePitch("F#3"), pad);
  score.note(start, padHigh, parsePitch("A3"), pad);
  score.note(start, violin1, parsePitch("D5"), violin);
  score.note(start, violin2, parsePitch("A4"), violin);
  score.note(start, violin3, parsePitch("F#4"), violin);
  score.note(start, drums, parsePitch("D2"), kick, fxPortaDown, 30);
  for (int line = start + 4; line < start + cycleLines - 4; line += 4)
    for (int channel : {padLow, padHigh, violin1, violin2, violin3})
      score.effect(line, channel, fxVolumeSlide, slideDown(1));
  for (int channel : {padLow, padHigh, violin1, violin2, violin3})
    score.keyOff(start + cycleLines - 2, channel);
}

}  // namespace

KobModule composeCanon() {
  KobModule module;
  module.flags = 9;  // 50 ticks a second, nine ticks a line
  module.hasDescription = true;
  module.description = "Canon in D - Johann Pachelbel, arranged for korvo";
  module.instruments = {
      makeInstrument(bass, withLevel(bassPatch(), 3)),
      makeInstrument(harp, withLevel(pluckedPatch(), 14)),
      makeInstrument(pad, withLevel(padPatch(), 22)),
      makeInstrument(violin, withLevel(stringPatch(), 8)),
      makeInstrument(kick, withLevel(kickPatch(), 0)),
      makeInstrument(snare, withLevel(snarePatch(), 6)),
      makeInstrument(hat, withLevel(hatPatch(), 8)),
      makeInstrument(violinSoft, withLevel(stringPatch(), 12)),
  };

  Score score;
  std::vector<Variation> chain = violinChain();
  Pitch held[2] = {};
  const Channel violins[3] = {violin1, violin2, violin3};
  for (int cycle = 0; cycle < cycles - 1; ++cycle) {
    int start = cycle * cycleLines;
    groundBass(score, start, cycle >= 8 && cycle < 16);
    padChords(score, start, held);
    if (cycle >= 2) harpFigures(score, start);
    if (cycle >= 4) drumBars(score, start, cycle >= 6, cycle < 6 ? 4 : cycle < 14 ? 2 : 1);
    for (int v = 0; v < 3; ++v) {
      int index = cycle - 1 - v;
      if (index < 0 || index >= static_cast<int>(chain.size())) continue;
      int end = score.melody(start, violins[v], v == 0 ? violin : violinSoft,
                             chain[static_cast<size_t>(index)]);
      if (end != start + cycleLines) {
        std::fprintf(stderr, "kob-compose: canon variation %d is %d lines long\n", index,
                     end - start);
        std::exit(1);
      }
    }
  }
  ending(score, (cycles - 1) * cycleLines);
  score.extendTo(cycles * cycleLines);
  score.writeTo(module);
  return module;
}
