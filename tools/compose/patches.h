// The composer's instruments, designed from what the chip's operator
// registers do: a modulator whose level sets the brightness, a carrier whose
// envelope shapes the note, feedback for buzz and noise, and the waveform
// select for harder tones. Each song takes these and adjusts levels.
#pragma once

#include "score.h"

// Plucked string: both envelopes fall while the key is held, so the note
// dies away by itself; the modulator falls faster, so the tone darkens.
inline Patch pluckedPatch() {
  Patch p;
  p.modulator = {.multiple = 1,
                 .sustained = false,
                 .level = 30,
                 .attack = 15,
                 .decay = 5,
                 .sustain = 4,
                 .release = 5};
  p.carrier = {.multiple = 1,
               .sustained = false,
               .level = 12,
               .attack = 15,
               .decay = 3,
               .sustain = 6,
               .release = 5};
  p.feedback = 3;
  return p;
}

// Round bass: a strong fundamental with a short bright click of modulation.
inline Patch bassPatch() {
  Patch p;
  p.modulator = {.multiple = 1,
                 .sustained = false,
                 .level = 26,
                 .attack = 15,
                 .decay = 6,
                 .sustain = 5,
                 .release = 6};
  p.carrier = {.multiple = 1,
               .sustained = false,
               .level = 6,
               .attack = 15,
               .decay = 2,
               .sustain = 5,
               .release = 6};
  p.feedback = 4;
  return p;
}

// Flute or recorder: a soft attack, little modulation, vibrato on the
// carrier, held while the key is down.
inline Patch flutePatch() {
  Patch p;
  p.modulator = {.multiple = 1, .level = 42, .attack = 8, .decay = 2, .sustain = 2, .release = 6};
  p.carrier = {.multiple = 1,
               .vibrato = true,
               .level = 10,
               .attack = 9,
               .decay = 1,
               .sustain = 1,
               .release = 6};
  p.feedback = 2;
  return p;
}

// Reed (oboe, bassoon): modulator at twice the frequency for a hollow,
// nasal tone.
inline Patch reedPatch() {
  Patch p;
  p.modulator = {.multiple = 2, .level = 30, .attack = 10, .decay = 2, .sustain = 2, .release = 7};
  p.carrier = {.multiple = 1,
               .vibrato = true,
               .level = 10,
               .attack = 11,
               .decay = 1,
               .sustain = 1,
               .release = 7};
  p.feedback = 3;
  return p;
}

// Bowed strings: a slow swell, a bright modulator with high feedback for a
// sawtooth-like edge.
inline Patch stringPatch() {
  Patch p;
  p.modulator = {.multiple = 1, .level = 28, .attack = 7, .decay = 1, .sustain = 1, .release = 6};
  p.carrier = {.multiple = 1,
               .vibrato = true,
               .level = 12,
               .attack = 7,
               .decay = 1,
               .sustain = 1,
               .release = 6};
  p.feedback = 6;
  return p;
}

// Soft pad for held chords: additive, the two operators an octave apart.
inline Patch padPatch() {
  Patch p;
  p.modulator = {.multiple = 1, .level = 24, .attack = 6, .decay = 1, .sustain = 2, .release = 5};
  p.carrier = {.multiple = 2,
               .tremolo = true,
               .level = 30,
               .attack = 5,
               .decay = 1,
               .sustain = 2,
               .release = 5};
  p.additive = true;
  return p;
}

// Brass: the modulator rises more slowly than the carrier, so each note
// opens up from dull to bright.
inline Patch brassPatch() {
  Patch p;
  p.modulator = {.multiple = 1, .level = 20, .attack = 6, .decay = 3, .sustain = 3, .release = 7};
  p.carrier = {.multiple = 1, .level = 8, .attack = 9, .decay = 2, .sustain = 2, .release = 7};
  p.feedback = 5;
  return p;
}

// Bell: an inharmonic modulator (seven times the carrier's frequency) on a
// long, falling carrier.
inline Patch bellPatch() {
  Patch p;
  p.modulator = {.multiple = 7,
                 .sustained = false,
                 .level = 26,
                 .attack = 15,
                 .decay = 4,
                 .sustain = 6,
                 .release = 4};
  p.carrier = {.multiple = 2,
               .sustained = false,
               .level = 12,
               .attack = 15,
               .decay = 3,
               .sustain = 7,
               .release = 4};
  return p;
}

// Kick drum: a deep sine with a hard click of modulation at the start; the
// songs sweep its pitch down with a portamento.
inline Patch kickPatch() {
  Patch p;
  p.modulator = {.multiple = 1,
                 .sustained = false,
                 .level = 14,
                 .attack = 15,
                 .decay = 9,
                 .sustain = 15,
                 .release = 9};
  p.carrier = {.multiple = 0,
               .sustained = false,
               .level = 0,
               .attack = 15,
               .decay = 6,
               .sustain = 15,
               .release = 7};
  return p;
}

// Snare: full feedback turns the modulator's sine into noise, which
// scatters the carrier's phase; both fall in a few hundredths of a second.
inline Patch snarePatch() {
  Patch p;
  p.modulator = {.multiple = 15,
                 .sustained = false,
                 .level = 0,
                 .attack = 15,
                 .decay = 7,
                 .sustain = 15,
                 .release = 7};
  p.carrier = {.multiple = 1,
               .sustained = false,
               .level = 6,
               .attack = 15,
               .decay = 7,
               .sustain = 15,
               .release = 8};
  p.feedback = 7;
  return p;
}

// Hi-hat: the same noise on a carrier four times the note's frequency,
// much shorter.
inline Patch hatPatch() {
  Patch p;
  p.modulator = {.multiple = 15,
                 .sustained = false,
                 .level = 0,
                 .attack = 15,
                 .decay = 10,
                 .sustain = 15,
                 .release = 10};
  p.carrier = {.multiple = 4,
               .sustained = false,
               .level = 8,
               .attack = 15,
               .decay = 9,
               .sustain = 15,
               .release = 10};
  p.feedback = 7;
  return p;
}

// Timpani: a low, slowly falling carrier with a soft mallet click.
inline Patch timpaniPatch() {
  Patch p;
  p.modulator = {.multiple = 1,
                 .sustained = false,
                 .level = 24,
                 .attack = 15,
                 .decay = 7,
                 .sustain = 8,
                 .release = 6};
  p.carrier = {.multiple = 1,
               .sustained = false,
               .level = 4,
               .attack = 15,
               .decay = 3,
               .sustain = 8,
               .release = 4};
  p.feedback = 1;
  return p;
}

// A patch with its carrier level changed: the songs balance their voices
// with this.
inline Patch withLevel(Patch patch, uint8_t carrierLevel) {
  patch.carrier.level = carrierLevel;
  return patch;
}
