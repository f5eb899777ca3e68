// In the Hall of the Mountain King (Edvard Grieg), the effects example: the
// theme creeps in at a slow speed and is played faster and louder on every
// round (speed changes, set volume), with a timpani roll and string swells
// (volume slides), kicks that drop in pitch and a rising glissando
// (portamento), gliding bass and lead at the end (tone slides), a pattern
// break after the intro and an order-list jump that loops past it.
#include <string>
#include <vector>

#include "music.h"
#include "patches.h"
#include "songs.h"

namespace {

enum Instrument : uint8_t {
  bassoon = 1,
  oboe,
  pizzicato,
  stab,
  strings,
  timpani,
  kick,
  snare,
  hat,
  glide
};
enum Channel { lead, double_, low, stab1, stab2, swell, timp, drums, hats };

constexpr int barLines = 8;  // 4/4, one line an eighth
constexpr int patternLines = 64;

// The theme, four bars in B minor.
const char* const theme =
    "B3:1 C#4 D4 E4 F#4 D4 F#4:2 F4:1 C#4 F4:2 E4:1 C4 E4:2 "
    "B3:1 C#4 D4 E4 F#4 D4 F#4 B4 A4:1 F#4 D4 F#4 A4:4";
// Its chords, one for each half bar.
const char* const themeChords[8] = {"Bm", "Bm", "C#", "C", "Bm", "Bm", "D", "D"};

// The tokens of a melody moved by semitones, each pitch given a volume.
std::string shaped(const std::string& tokens, int semitones, int volume) {
  static const char* const names[12] = {"C",  "C#", "D",  "D#", "E",  "F",
                                        "F#", "G",  "G#", "A",  "A#", "B"};
  std::string out;
  size_t at = 0;
  while (at < tokens.size()) {
    size_t end = tokens.find(' ', at);
    if (end == std::string::npos) end = tokens.size();
    std::string token = tokens.substr(at, end - at);
    at = end + 1;
    if (token.empty()) continue;
    size_t colon = token.find(':');
    std::string pitch = token.substr(0, colon);
    std::string rest = colon == std::string::npos ? "" : token.substr(colon);
    if (pitch == "r" || pitch == "_") {
      out += token + " ";
      continue;
    }
    Pitch p = transpose(parsePitch(pitch), semitones);
    out += names[p.semitone] + std::to_string(p.octave) + rest + "@" + std::to_string(volume) + " ";
  }
  return out;
}

struct Round {
  int speed;     // ticks per line for this round
  int key;       // 0: B minor, 7: F# minor
  int loudness;  // 0 (hushed) .. 5 (full)
};

// One four-bar statement of the theme from `start`, with everything that
// accompanies it at this loudness.
void statement(Score& score, int start, const Round& round) {
  int v = 36 + round.loudness * 5;  // lead volume, 36..61
  score.melody(start, lead, bassoon, shaped(theme, round.key - 12 * (round.loudness >= 4), v));
  if (round.loudness >= 2) score.melody(start, double_, oboe, shaped(theme, round.key + 12, v - 6));

  for (int half = 0; half < 8; ++half) {
    Chord chord = parseChord(themeChords[half]);
    chord.root = (chord.root + round.key) % 12;
    int at = start + half * 4;
    Pitch root = chordRoot(chord, 2);
    // Pizzicato bass on every beat: root, then fifth.
    score.note(at, low, root, pizzicato, fxSetVolume,
               static_cast<uint8_t>(40 + round.loudness * 4));
    score.note(at + 2, low, transpose(root, 7), pizzicato);
    // Brass stabs on the off-beats.
    if (round.loudness >= 1) {
      std::vector<Pitch> tones = chordTones(chord, parsePitch("D4"), 2);
      for (int offbeat : {1, 3}) {
        score.note(at + offbeat, stab1, tones[0], stab, fxSetVolume,
                   static_cast<uint8_t>(26 + round.loudness * 5));
        score.note(at + offbeat, stab2, tones[1], stab, fxSetVolume,
                   static_cast<uint8_t>(26 + round.loudness * 5));
      }
    }
  }
  for (int bar = 0; bar < 4; ++bar) {
    int at = start + bar * barLines;
    // A string swell on each bar: struck soft, then a volume slide up.
    if (round.loudness >= 2) {
      Pitch tone = transpose(parsePitch(bar == 1 ? "C#3" : "F#3"), round.key);
      score.note(at, swell, tone, strings, fxSetVolume, 20);
      for (int l = 1; l < 4; ++l) score.effect(at + l, swell, fxVolumeSlide, slideUp(1));
    }
    if (round.loudness >= 3)
      score.note(at, timp, transpose(parsePitch("B2"), round.key % 12 ? -5 : 0), timpani);
    if (round.loudness >= 3) {
      score.note(at, drums, parsePitch("B2"), kick, fxPortaDown, 24);
      score.note(at + 2, drums, parsePitch("E3"), snare);
      score.note(at + 4, drums, parsePitch("B2"), kick, fxPortaDown, 24);
      score.note(at + 6, drums, parsePitch("E3"), snare);
    }
    if (round.loudness >= 4)
      for (int l = 1; l < barLines; l += 2) score.note(at + l, hats, parsePitch("F#6"), hat);
  }
}

// Two bars of timpani roll under a string pedal, both swelling.
void intro(Score& score) {
  score.note(0, swell, parsePitch("B2"), strings, fxSetVolume, 30);
  for (int l = 0; l < 2 * barLines; ++l) {
    score.note(l, timp, parsePitch(l % 2 ? "F#2" : "B1"), timpani, fxSetVolume,
               static_cast<uint8_t>(36 + 2 * l));
    if (l % 2 == 1) score.effect(l, swell, fxVolumeSlide, slideUp(1));
  }
  score.effect(0, low, fxSpeed, 12);
}

// The end: chord hits on every beat, a glissando rising over them, then a
// long B minor chord into which bass and lead glide, dying away.
void finale(Score& score, int start) {
  score.effect(start, hats, fxSpeed, 4);
  const char* hits[2] = {"Bm", "F#"};
  for (int half = 0; half < 2; ++half) {
    Chord chord = parseChord(hits[half]);
    for (int beat = 0; beat < 8; ++beat) {
      int at = start + half * 16 + beat * 2;
      std::vector<Pitch> tones = chordTones(chord, parsePitch("F#3"), 4);
      score.note(at, lead, tones[3], bassoon, fxSetVolume, 60);
      score.note(at, double_, transpose(tones[3], 12), oboe, fxSetVolume, 54);
      score.note(at, stab1, tones[1], stab, fxSetVolume, 56);
      score.note(at, stab2, tones[2], stab, fxSetVolume, 56);
      score.note(at, low, chordRoot(chord, 2), pizzicato, fxSetVolume, 60);
      score.note(at, timp, chordRoot(chord, 2), timpani);
      score.note(at, drums, parsePitch("B2"), kick, fxPortaDown, 30);
      score.note(at + 1, drums, parsePitch("E3"), snare);
      score.note(at + 1, hats, parsePitch("F#6"), hat);
    }
  }
  // The glissando: one note pushed up by a portamento on every line.
  score.note(start, swell, parsePitch("B3"), glide, fxPortaUp, 6);
  for (int l = 1; l < 32; ++l) score.effect(start + l, swell, fxPortaUp, 6);

  int chordAt = start + 32;
  score.effect(chordAt, low, fxSpeed, 8);
  // Bass and lead start a step away and glide onto the chord.
  score.note(chordAt, low, parsePitch("C#3"), pizzicato);
  score.note(chordAt + 1, low, parsePitch("B1"), pizzicato, fxToneSlide, 40);
  score.note(chordAt, lead, parsePitch("A4"), bassoon, fxSetVolume, 58);
  score.note(chordAt + 1, lead, parsePitch("B4"), bassoon, fxToneSlide, 4);
  for (int l = 2; l < 8; ++l) {
    score.effect(chordAt + l, low, fxToneSlide, 0);
    score.effect(chordAt + l, lead, fxToneVolume, slideDown(0));
  }
  score.note(chordAt, double_, parsePitch("D5"), oboe, fxSetVolume, 44);
  score.note(chordAt, stab1, parsePitch("D4"), strings, fxSetVolume, 50);
  score.note(chordAt, stab2, parsePitch("F#4"), strings, fxSetVolume, 50);
  score.note(chordAt, swell, parsePitch("B2"), strings, fxSetVolume, 52);
  score.note(chordAt, timp, parsePitch("B1"), timpani);
  score.note(chordAt, drums, parsePitch("B2"), kick, fxPortaDown, 30);
  score.note(chordAt, hats, parsePitch("B5"), hat);
  for (int l = 8; l < 30; l += 2)
    for (int channel : {lead, double_, stab1, stab2, swell})
      score.effect(chordAt + l, channel, fxVolumeSlide, slideDown(1));
  for (int channel : {lead, double_, low, stab1, stab2, swell}) score.keyOff(chordAt + 30, channel);
  score.extendTo(start + patternLines);
}

}  // namespace

KobModule composeMountainKing() {
  KobModule module;
  module.flags = 12;  // 50 ticks a second; the speed changes as it goes
  module.hasDescription = true;
  module.description = "In the Hall of the Mountain King - Edvard Grieg, arranged for korvo";
  Patch bassoonPatch = reedPatch();
  bassoonPatch.carrier.sustained = false;
  bassoonPatch.carrier.decay = 4;
  bassoonPatch.carrier.sustain = 3;
  Patch pizz = pluckedPatch();
  pizz.carrier.decay = 6;
  pizz.carrier.level = 6;
  Patch glidePatch = brassPatch();
  glidePatch.carrier.level = 16;
  module.instruments = {
      makeInstrument(bassoon, bassoonPatch),
      makeInstrument(oboe, withLevel(reedPatch(), 14)),
      makeInstrument(pizzicato, pizz),
      makeInstrument(stab, withLevel(brassPatch(), 12)),
      makeInstrument(strings, withLevel(stringPatch(), 12)),
      makeInstrument(timpani, timpaniPatch()),
      makeInstrument(kick, withLevel(kickPatch(), 2)),
      makeInstrument(snare, withLevel(snarePatch(), 8)),
      makeInstrument(hat, withLevel(hatPatch(), 16)),
      makeInstrument(glide, glidePatch),
  };

  Score score;
  intro(score);
  score.breakAfter(2 * barLines - 1);

  const Round rounds[] = {
      {12, 0, 0}, {11, 7, 1}, {10, 0, 2}, {9, 7, 3}, {8, 0, 4}, {7, 7, 4}, {6, 0, 5},
  };
  int at = patternLines;  // the intro's pattern is cut short by the break
  for (const Round& round : rounds) {
    score.effect(at, hats, fxSpeed, static_cast<uint8_t>(round.speed));
    statement(score, at, round);
    statement(score, at + 4 * barLines, round);
    at += patternLines;
  }
  // The last round: once at speed 5, once at speed 4.
  score.effect(at, hats, fxSpeed, 5);
  statement(score, at, {5, 0, 5});
  score.effect(at + 4 * barLines, hats, fxSpeed, 4);
  statement(score, at + 4 * barLines, {4, 7, 5});
  at += patternLines;
  finale(score, at);
  score.writeTo(module);
  module.orders.push_back(0x81);  // loop to the first round, past the intro
  return module;
}
