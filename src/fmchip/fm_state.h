// The chip emulator's records, the instance table and the shared read-only
// tables, shared by the files of this folder (and by its own white-box
// tests). Nothing outside src/fmchip includes this header; other subsystems
// go through fmchip.h.
#pragma once

#include "fmchip.h"

#include <cstddef>
#include <cstdint>

// Units. Attenuation is counted in level units of 1/32 of an amplitude
// halving: 0 is loudest, 511 silent. A phase is a 32-bit accumulator whose
// bits 16..25 pick one of 1024 wave positions, so a cycle is 2^26 units.

// Envelope phases of FmOperator::envPhase.
enum : uint8_t {
  fmEnvOff = 0,
  fmEnvRelease = 1,
  fmEnvSustain = 2,
  fmEnvDecay = 3,
  fmEnvAttack = 4,
};

// Bits of FmOperator::keyFlags: each key source holds the operator on its
// own, and the operator sounds while any bit is set. A key-on restarts the
// operator only when no source held it; a key-off releases it only when the
// last source lets go.
enum : uint32_t {
  fmKeyChannel = 1u << 0,  // the channel's key bit, registers 0xB0..0xB8
  fmKeyRhythm = 1u << 1,   // a drum key bit of register 0xBD
  fmKeyCsm = 1u << 2,      // the CSM key-on of a timer 1 overflow
};

/*
** The fields are grouped by who reads them: the first group at the start
** of every run of samples (sample generation and the phase advance), the
** second on envelope steps, the last only on register writes.
*/
struct FmOperator {
  uint32_t phase;
  uint32_t phaseStep;      // multiple * channel baseStep
  uint8_t envPhase;        // fmEnvOff .. fmEnvAttack
  uint8_t sustainHold;     // 0 or 0x20
  uint8_t vibratoOn;       // 0 or 0x40
  uint8_t multiple;        // twice the frequency multiple
  int32_t levelTotal;      // levelBase + (levelScaleBase >> levelScaleShift)
  int32_t envLevel;        // 0..511
  uint32_t tremoloMask;    // 0 or all ones
  uint32_t waveOffset;     // waveform * 1024, start in waveTables
  int32_t previousOutput;  // output one sample before lastOutput
  int32_t lastOutput;
  uint32_t feedbackFactor;  // first operator: 0 none, else 1 << feedbackShift
  uint8_t feedbackShift;    // first operator: 0 none, else FB + 7
  uint8_t additive;         // first operator: the connection bit

  uint8_t attackShift, attackRow;
  uint8_t decayShift, decayRow;
  uint8_t releaseShift, releaseRow;
  uint32_t sustainLevel;

  int32_t attackIndex;  // 0 for rate 0, else 16 + 4 * rate (20..76)
  int32_t decayIndex;
  int32_t releaseIndex;
  int32_t levelBase;        // total level * 4
  uint32_t keyFlags;        // fmKey* bits
  uint8_t rateScaleShift;   // 2 with key-scale rate off, 0 with it on
  uint8_t levelScaleShift;  // 31 for key-scale level 0, else 3 - KSL
  uint8_t rateScaleOffset;  // channel keyCode >> rateScaleShift (0..15)
};

struct FmChannel {
  FmOperator ops[2];        // ops[0] modulator, ops[1] carrier
  uint32_t frequencyWord;   // F-number bits 0..9, block bits 10..12
  uint32_t baseStep;        // fnumStepTable[F-number] >> (7 - block)
  uint32_t levelScaleBase;  // keyScaleLevelTable[frequencyWord >> 6]
  uint8_t keyCode;          // block * 2 + one F-number bit
};

struct FmChip {
  FmChannel channels[9];
  uint32_t envTick;
  uint32_t envClock;
  uint32_t envClockStep;
  uint32_t envClockPeriod;  // 65536
  uint8_t rhythmBits;       // register 0xBD bits 0..5
  uint8_t tremoloDeep;      // 0 or 0x80
  uint8_t vibratoDeep;      // 0 or 8
  uint32_t tremoloPhase;
  uint32_t tremoloStep;
  uint32_t vibratoPhase;
  uint32_t vibratoStep;
  uint32_t noiseShifter;
  uint32_t noisePhase;
  uint32_t noiseStep;
  uint8_t waveSelectOn;  // 0 or 0x20
  int32_t timerPeriod[2];
  int32_t timerCountdown[2];
  uint8_t timerRunning[2];
  FmTimerHandler timerHandler;
  int32_t timerParam;
  FmIrqHandler irqHandler;
  int32_t irqParam;
  FmWriteHandler writeHandler;
  int32_t writeParam;
  uint8_t waveSelectCapable;
  uint8_t addressLatch;
  uint8_t status;      // bit 7 request, bit 6 timer 1, bit 5 timer 2
  uint8_t statusMask;  // (NOT register 4) AND 0x78
  uint8_t modeBits;    // register 8: bit 7 CSM, bit 6 note select
  int32_t clock;
  int32_t rate;
  double stepScale;  // clock / 72 / rate, 0 when rate is 0
  double timerUnit;  // 72 / clock seconds
  // Kept last: the per-sample loop reads it only on the vibrato path.
  uint32_t fnumStepTable[1024];
};

/*
** The instance table, one for the process; chips made by fmChipCreate are
** not in it. chipCount is the number of live instances,
** chipTable[0..chipCount-1]. A negative count given to fmCreateChips is kept
** in chipCount, so that later creations are refused until fmDestroyChips,
** but it makes no index live: fmTableChip is the one gate through which an
** index reaches a chip.
*/
extern FmChip* chipTable[fmMaxChips];
extern int32_t chipCount;

// Where the instance table gets its zero-filled instances (calloc's
// contract). Tests replace it to make an allocation fail part-way; chips
// made by fmChipCreate always come from calloc.
using FmAllocator = void* (*)(size_t count, size_t size);
extern FmAllocator fmAllocate;

/*
** The shared tables: built once, by the first chip made, and then only
** read, so any number of chips on any number of threads share them. The
** 32-bit tables are the amplitude and waveform rules as computed; the
** sample loop reads 16-bit copies of them (fm_render.cpp).
*/
inline constexpr int amplitudeSize = 6144;  // 12 rows of 512
inline constexpr int silentWave = 6144;     // waveform entry that gives 0
extern int32_t amplitudeTable[amplitudeSize];
extern int32_t waveTables[4 * 1024];

/*
** The sample loop's copies of the two tables, in 16 bits (every amplitude
** is within +-4084, every waveform entry within 0..silentWave), so that
** both fit the first-level cache together; one object, so that a single
** base address reaches both. The amplitude copy runs on past the shared
** table with zeros: an audible attenuation (at most fmAudibleLimit, 16
** index steps a level unit) plus any waveform entry stays inside it, and
** every index past the shared table, which the silent-marker waveform
** entry always gives, reads silence with no test. A silent operator reads
** from fmSilentLevel16 on, where every waveform entry finds a zero.
*/
inline constexpr uint32_t fmAudibleLimit = 383;  // above it silent: 384 units is about 72 dB
inline constexpr uint32_t fmSilentLevel16 = amplitudeSize;
inline constexpr int amplitudeCopySize = 2 * amplitudeSize + 1;
static_assert(fmAudibleLimit * 16 + silentWave < amplitudeCopySize);
static_assert(fmSilentLevel16 + silentWave < amplitudeCopySize);
struct FmSampleTables {
  uint16_t waves[4 * 1024];
  int16_t amplitudes[amplitudeCopySize];
};
extern FmSampleTables fmSampleTables;

// The LFO values of one sample: tremolo attenuation (0..26) and the
// vibratoTable column (0..15).
struct FmLfoValues {
  uint32_t tremolo;
  int32_t column;
};

// Internal operations of the folder.
void fmBuildSharedTables();  // once per process; safe from any thread
void fmWriteRegister(FmChip* chip, int reg, int value);
void fmKeyOn(FmOperator* op, uint32_t source);
void fmKeyOff(FmOperator* op, uint32_t source);
void fmRaiseStatus(FmChip* chip, uint8_t flags);
void fmClearStatus(FmChip* chip, uint8_t flags);
