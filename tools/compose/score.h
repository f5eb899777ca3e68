// The composer's working form of a song: events placed on an absolute line
// timeline for each of the nine channels, written with short note strings,
// then cut into 64-line patterns (identical ones shared) for the module
// builder.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kobbuild.h"

// A pitch by name: semitone 0..11 from C and the octave in which C4 is
// middle C. Rests and holds are not pitches.
struct Pitch {
  int semitone = 0;
  int octave = 4;
};

// Parses "C4", "F#3", "Bb2"; aborts the composer on anything else.
Pitch parsePitch(std::string_view text);
// A pitch moved by a number of semitones.
Pitch transpose(Pitch pitch, int semitones);
// The module's note (1..12) and block for a pitch: the twelve notes of a
// block run from C# up to the C above, so C itself is note 12 of the block
// below.
KobEvent noteEvent(uint8_t channel, Pitch pitch, uint8_t instrument);

// Effect numbers of the player, by name.
enum : uint8_t {
  fxPortaUp = 1,
  fxPortaDown = 2,
  fxToneSlide = 3,
  fxToneVolume = 5,
  fxVolumeSlide = 10,
  fxSetVolume = 12,
  fxJumpLine = 13,
  fxSpeed = 15,
};
// Volume-slide parameters: lower by n, or raise by n, on every tick.
inline uint8_t slideDown(int n) { return static_cast<uint8_t>(n); }
inline uint8_t slideUp(int n) { return static_cast<uint8_t>(50 + n); }

class Score {
 public:
  // Places a note on a line; it joins an effect placed there before. A second
  // note, or a second effect, on the same line and channel is a composing
  // mistake and aborts.
  void note(int line, int channel, Pitch pitch, uint8_t instrument, uint8_t effect = 0,
            uint8_t param = 0);
  void keyOff(int line, int channel);
  // Adds an effect to the channel's event on that line, creating an event
  // without a note when there is none. The event must not carry one already.
  void effect(int line, int channel, uint8_t effect, uint8_t param);

  // Writes a melody from `line` and returns the line after it. Tokens, by
  // whitespace: a pitch ("E5"), "r" (key off) or "_" (hold), each with an
  // optional ":lines" duration (else the previous one), and an optional
  // "@volume" (0..63) on pitches.
  int melody(int line, int channel, uint8_t instrument, std::string_view tokens);

  // Ends the song on this line: a pattern break after it, so that playback
  // continues at line 0 of the next order entry (the first, at the end).
  void breakAfter(int line);
  // The length of the song in lines (the last used line + 1, at least).
  void extendTo(int lines);
  int lines() const { return length_; }

  // Cuts the timeline into patterns and appends them to the module: order
  // entries for every 64 lines, patterns shared where they are equal.
  void writeTo(KobModule& module) const;

 private:
  KobEvent& slot(int line, int channel);
  std::map<std::pair<int, int>, KobEvent> events_;  // (line, channel)
  std::map<int, uint8_t> breaks_;                   // line -> target line
  int length_ = 0;
};

// Describes the eleven register bytes of an instrument by field, the way one
// thinks about a patch: two operators (modulator and carrier) and the
// channel's feedback and connection.
struct Operator {
  uint8_t multiple = 1;  // frequency multiple code 0..15 (0 is one half)
  bool tremolo = false;
  bool vibrato = false;
  bool sustained = true;  // holds the sustain level while keyed
  bool keyScaleRate = false;
  uint8_t keyScaleLevel = 0;                                 // 0..3
  uint8_t level = 0;                                         // attenuation 0..63 in 0.75 dB steps
  uint8_t attack = 15, decay = 0, sustain = 0, release = 0;  // 0..15 each
  uint8_t wave = 0;  // 0 sine, 1 half, 2 rectified, 3 quarter
};

struct Patch {
  Operator modulator;
  Operator carrier;
  uint8_t feedback = 0;  // 0..7
  bool additive = false;
};

KobInstrument makeInstrument(uint8_t number, const Patch& patch);
