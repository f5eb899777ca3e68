// Greensleeves (traditional English tune), arranged for the slow tick rate:
// a lead over a lute's broken chords, a plucked bass, a quiet string pad,
// tabor and shaker. The second time through an oboe takes the tune with a
// flute a third below, and the last bars slow down.
#include <string>

#include "music.h"
#include "patches.h"
#include "songs.h"

namespace {

enum Instrument : uint8_t { flute = 1, lute, bass, pad, oboe, tabor, shaker, harmonyFlute };
enum Channel { lead, arp, low, pad1, pad2, pad3, harmony, drum, hat };

constexpr int barLines = 6;  // 3/4, one line an eighth
constexpr int introBars = 2;
constexpr int passBars = 32;

const char* const tune[4] = {
    // Verse, first half (the pickup before it is written separately).
    "C5:4 D5:2 E5:3 F5:1 E5:2 D5:4 B4:2 G4:3 A4:1 B4:2 C5:4 A4:2 A4:3 G#4:1 A4:2 B4:4 G#4:2 "
    "E4:4 A4:2",
    // Verse, second half.
    "C5:4 D5:2 E5:3 F5:1 E5:2 D5:4 B4:2 G4:3 A4:1 B4:2 C5:3 B4:1 A4:2 G#4:3 F#4:1 G#4:2 "
    "A4:9 r:3",
    // Refrain, first half.
    "G5:6 G5:3 F#5:1 E5:2 D5:4 B4:2 G4:3 A4:1 B4:2 C5:4 A4:2 A4:3 G#4:1 A4:2 B4:4 G#4:2 E4:6",
    // Refrain, second half, without its last bar.
    "G5:6 G5:3 F#5:1 E5:2 D5:4 B4:2 G4:3 A4:1 B4:2 C5:3 B4:1 A4:2 G#4:3 F#4:1 G#4:2 A4:6",
};

const char* const chords[passBars] = {
    "Am", "C",  "G", "Em", "F", "Am", "E", "E", "Am", "C",  "G", "Em", "Am", "E", "Am", "Am",
    "C",  "Em", "G", "Em", "F", "Am", "E", "E", "C",  "Em", "G", "Em", "Am", "E", "Am", "Am",
};

// The tune a third below, for the harmony flute: every pitch moved two
// degrees down the scale, durations kept.
std::string thirdBelow(const std::string& melody) {
  std::string out;
  size_t at = 0;
  while (at < melody.size()) {
    size_t end = melody.find(' ', at);
    if (end == std::string::npos) end = melody.size();
    std::string token = melody.substr(at, end - at);
    at = end + 1;
    if (token.empty()) continue;
    size_t colon = token.find(':');
    std::string name = token.substr(0, colon);
    if (name != "r" && name != "_") {
      Pitch p = diatonicStep(parsePitch(name), -2, aMinorScale);
      static const char* const names[12] = {"C",  "C#", "D",  "D#", "E",  "F",
                                            "F#", "G",  "G#", "A",  "A#", "B"};
      name = std::string(names[p.semitone]) + std::to_string(p.octave);
    }
    out += name + (colon == std::string::npos ? "" : token.substr(colon)) + " ";
  }
  return out;
}

void accompanyBar(Score& score, int start, const Chord& chord, const Chord* previous,
                  bool secondPass) {
  // Lute: broken chord in eighths.
  std::vector<Pitch> tones = chordTones(chord, parsePitch("G3"), 4);
  static const int shape[barLines] = {0, 2, 1, 3, 2, 1};
  for (int i = 0; i < barLines; ++i) score.note(start + i, arp, tones[shape[i]], lute);
  // Bass: root on the first beat, fifth on the third.
  score.note(start, low, chordRoot(chord, 2), bass);
  score.note(start + 4, low, transpose(chordRoot(chord, 2), 7), bass);
  // Pad: struck again only when the chord changes.
  bool changed = !previous || previous->root != chord.root || previous->minor != chord.minor;
  if (changed) {
    std::vector<Pitch> held = chordTones(chord, parsePitch("C4"), 3);
    score.note(start, pad1, held[0], pad);
    score.note(start, pad2, held[1], pad);
    if (secondPass) score.note(start, pad3, held[2], pad);
  }
  // Tabor on the first and third beats, shaker on the off-beats.
  score.note(start, drum, parsePitch("A2"), tabor, fxPortaDown, 24);
  score.note(start + 4, drum, parsePitch("E2"), tabor, fxPortaDown, 24);
  for (int i = secondPass ? 1 : 3; i < barLines; i += 2)
    score.note(start + i, hat, parsePitch("C6"), shaker);
}

}  // namespace

KobModule composeGreensleeves() {
  KobModule module;
  module.flags = 0x40 | 6;  // the slow rate: 18 ticks a second, six ticks a line
  module.hasDescription = true;
  module.description = "Greensleeves - traditional, arranged for korvo";
  module.instruments = {
      makeInstrument(flute, withLevel(flutePatch(), 4)),
      makeInstrument(lute, withLevel(pluckedPatch(), 10)),
      makeInstrument(bass, withLevel(bassPatch(), 2)),
      makeInstrument(pad, withLevel(stringPatch(), 18)),
      makeInstrument(oboe, withLevel(reedPatch(), 4)),
      makeInstrument(tabor, withLevel(kickPatch(), 0)),
      makeInstrument(shaker, withLevel(hatPatch(), 12)),
      makeInstrument(harmonyFlute, withLevel(flutePatch(), 12)),
  };

  Score score;
  int passStart[2] = {introBars * barLines, introBars * barLines + passBars * barLines};
  // Intro: two bars of A minor, then the pickup.
  Chord am = parseChord("Am");
  for (int bar = 0; bar < introBars; ++bar)
    accompanyBar(score, bar * barLines, am, bar ? &am : nullptr, false);
  score.melody(passStart[0] - 2, lead, flute, "A4:2");
  score.effect(0, low, fxSpeed, 6);

  for (int pass = 0; pass < 2; ++pass) {
    uint8_t voice = pass == 0 ? flute : oboe;
    std::string melody;
    for (const char* part : tune) melody += std::string(part) + " ";
    std::string ending = pass == 0 ? "A4:4 A4:2" : "A4:6";
    score.melody(passStart[pass], lead, voice, melody + ending);
    if (pass == 1)
      score.melody(passStart[pass], harmony, harmonyFlute, thirdBelow(melody + "A4:6"));
    Chord previous{};
    for (int bar = 0; bar < passBars; ++bar) {
      Chord chord = parseChord(chords[bar]);
      accompanyBar(score, passStart[pass] + bar * barLines, chord, bar ? &previous : nullptr,
                   pass == 1);
      previous = chord;
    }
  }
  // The last two bars broaden before the song starts over.
  int end = passStart[1] + passBars * barLines;
  score.effect(end - 2 * barLines, low, fxSpeed, 7);
  score.effect(end - barLines, low, fxSpeed, 9);
  score.breakAfter(end - 1);
  score.writeTo(module);
  return module;
}
