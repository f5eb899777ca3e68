// Harmony helpers for the songs: chords by name, their tones in a register,
// and diatonic steps for harmony voices.
#pragma once

#include <string_view>
#include <vector>

#include "score.h"

struct Chord {
  int root = 0;  // semitone from C
  bool minor = false;
  bool seventh = false;  // adds the minor seventh
};

// "Am", "C", "F#m", "E7", "Bbm".
Chord parseChord(std::string_view name);
// Semitones above the root of the chord's tones: 0, the third, the fifth
// and, for a seventh chord, 10.
std::vector<int> chordIntervals(const Chord& chord);
// The chord's tones upwards from the lowest one at or above `floor`, `count`
// of them, repeating into the next octaves.
std::vector<Pitch> chordTones(const Chord& chord, Pitch floor, int count);
// The chord's root in the given octave.
Pitch chordRoot(const Chord& chord, int octave);
// Moves a pitch by `steps` degrees of the scale whose semitones are listed
// (seven of them, ascending from the tonic); a pitch outside the scale moves
// as the scale tone a semitone below it.
Pitch diatonicStep(Pitch pitch, int steps, const int (&scale)[7]);

inline constexpr int aMinorScale[7] = {9, 11, 0, 2, 4, 5, 7};
inline constexpr int dMajorScale[7] = {2, 4, 6, 7, 9, 11, 1};
