// Chords and scale steps for the songs' accompaniment and harmony voices.
#include "music.h"

#include <cstdio>
#include <cstdlib>
#include <string>

// Works out chords and scale steps by counting semitones from C0 as octave * 12 + semitone.
// parseChord() reduces a name to a root and two flags, which chordIntervals() turns into distances
// that chordTones() stacks upwards from a floor.
Chord parseChord(std::string_view name) {
  Pitch root =
      parsePitch(std::string(name.substr(0, name[1] == '#' || name[1] == 'b' ? 2 : 1)) + "4");
  Chord chord;
  chord.root = root.semitone;
  std::string_view rest =
      name.substr(name.size() > 1 && (name[1] == '#' || name[1] == 'b') ? 2 : 1);
  for (char c : rest) {
    if (c == 'm') {
      chord.minor = true;
    } else if (c == '7') {
      chord.seventh = true;
    } else {
      std::fprintf(stderr, "kob-compose: bad chord \"%.*s\"\n", static_cast<int>(name.size()),
                   name.data());
      std::exit(1);
    }
  }
  return chord;
}

std::vector<int> chordIntervals(const Chord& chord) {
  std::vector<int> intervals = {0, chord.minor ? 3 : 4, 7};
  if (chord.seventh) intervals.push_back(10);
  return intervals;
}

Pitch chordRoot(const Chord& chord, int octave) { return Pitch{chord.root, octave}; }

std::vector<Pitch> chordTones(const Chord& chord, Pitch floor, int count) {
  std::vector<int> intervals = chordIntervals(chord);
  int floorAbsolute = floor.octave * 12 + floor.semitone;
  std::vector<Pitch> tones;
  // Starts an octave low because a chord rooted there can reach past the floor. For Am from C4
  // (48), octave 3 gives 45, 48 and 52; 45 is dropped and A4 (57) comes next.
  for (int octave = floor.octave - 1; static_cast<int>(tones.size()) < count; ++octave) {
    for (int interval : intervals) {
      int absolute = octave * 12 + chord.root + interval;
      if (absolute >= floorAbsolute && static_cast<int>(tones.size()) < count)
        tones.push_back(transpose(Pitch{0, 0}, absolute));
    }
  }
  return tones;
}

Pitch diatonicStep(Pitch pitch, int steps, const int (&scale)[7]) {
  auto inScale = [&](int absolute) {
    for (int tone : scale)
      if (tone == absolute % 12) return true;
    return false;
  };
  int absolute = pitch.octave * 12 + pitch.semitone;
  if (!inScale(absolute)) --absolute;
  for (int s = 0; s < (steps < 0 ? -steps : steps); ++s) {
    // Moves before it tests, so each step leaves the current tone. In A minor, G#4 (56) first
    // drops to G4 (55); one step up then passes 56 and stops at A4 (57).
    do absolute += steps < 0 ? -1 : 1;
    while (!inScale(absolute));
  }
  return transpose(Pitch{0, 0}, absolute);
}
