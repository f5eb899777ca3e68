// The sample loop works a block of samples at a time, on the chip's
// eighteen operators laid out side by side as lanes. This header holds the
// block's clocks, the lanes, and the loop's kernels, which exist once per
// instruction set (fm_path.cpp chooses one for the process).
#pragma once

#include "fm_clocks.h"

#include <cstring>

/*
** Why a block can be split this way: an operator's output in one sample
** reads only its own phase, envelope and waveform, the chip-wide values of
** the sample (the LFO values, and the noise bit for the rhythm section)
** and the outputs its channel computed one sample before; and the
** chip-wide clocks read no operator. So the chip-wide clocks run for the
** whole block first, then every operator's envelope over the whole block
** (which gives, for each sample, the level changes the ticks after the
** previous sample made), and then all eighteen operators hear the block
** sample by sample side by side, giving the same samples and the same
** final state as the sample-by-sample order. No register write comes
** inside a call.
*/
inline constexpr int fmBlockMax = 256;

// A run of samples with the same LFO values: the tremolo level changes
// about every fifty samples and the vibrato column every 1024 chip samples.
struct FmBlockSegment {
  int end;           // one past its last sample
  uint32_t tremolo;  // tremolo attenuation (0..26)
  int32_t column;    // vibratoTable column (0..15)
};

/*
** The envelope ticks that follow samples 0..n together: in closed form,
** (start + (n + 1) * step) >> 16 (the usual case); otherwise counted out
** in ticks[n].
*/
struct FmBlockClocks {
  int count;         // samples in the block
  uint32_t envTick;  // the tick counter before the block
  uint32_t total;    // envelope ticks in the block
  bool closed;
  uint32_t start, step;
  uint32_t ticks[fmBlockMax];
  uint8_t noise[fmBlockMax];  // the noise bit sample n hears (rhythm mode only)
  int segmentCount;
  FmBlockSegment segments[fmBlockMax];
};

// The block's chip-wide clocks: LFO segments, envelope ticks and the
// noise bits (fm_blockclocks.cpp). The chip's clock fields move to the
// block's end.
void fmClockBlock(FmChip* chip, int count, bool rhythm, FmBlockClocks& clocks);

// Sets size bytes at p to 0 in pieces of at most a kilobyte: the C
// library's memset does large sizes with a string instruction, which an
// instruction count weighs by the byte.
inline void fmClear(void* p, size_t size) {
  auto* bytes = static_cast<unsigned char*>(p);
  for (size_t done = 0; done < size; done += 1024) {
    const size_t piece = size - done < 1024 ? size - done : 1024;
    std::memset(bytes + done, 0, piece);
  }
}

/*
** The lanes. Twenty-four of them in three groups of eight, one operator
** each (or none: a pad, which is silent):
**
**   group 0 (lanes 0..7)    the first operators of channels 0..7
**   group 1 (lanes 8..15)   the second operators of channels 0..7
**   group 2 (lanes 16..23)  channel 8's two operators, or in rhythm mode the
**                           six drum operators of channels 6..8 (bass drum
**                           first and second, hi-hat, snare, tom-tom, top
**                           cymbal), those channels' lanes in groups 0 and 1
**                           then being pads
**
** A lane of group 1 is modulated by the lane eight below it, as lane 17 is
** by lane 16. Levels are kept times 16, the step of the amplitude table
** per level unit, and clamped at fmSilent16, from which every waveform
** entry reads 0: an attenuation above 383 units is silent.
*/
inline constexpr int fmLaneCount = 24;
inline constexpr int fmGroupLanes = 8;
inline constexpr int fmThirdGroup = 16;  // first lane of group 2
inline constexpr int32_t fmSilent16 = fmSilentLevel16;
static_assert(fmAudibleLimit * 16 < fmSilent16 && (fmAudibleLimit + 1) * 16 == fmSilent16);

// The lanes of group 2 in rhythm mode.
enum : int { fmBassFirst, fmBassSecond, fmHiHat, fmSnareDrum, fmTomTom, fmTopCymbal, fmDrumLanes };

struct alignas(64) FmLanes {
  uint32_t phase[fmLaneCount];
  uint32_t step[fmLaneCount];      // phase step of the current segment
  uint32_t waveBase[fmLaneCount];  // waveOffset: the waveform's start in waveTables
  int32_t level16[fmLaneCount];    // (levelTotal + tremolo) * 16 in the current segment
  int32_t env16[fmLaneCount];      // envLevel * 16 at the current sample
  int32_t h0[fmLaneCount];         // the lane's output two samples ago
  int32_t h1[fmLaneCount];         // and one sample ago
  // feedbackShift: 0 for none, else FB + 7. The wave position moves by
  // (h0 + h1) >> (9 - FB), which is ((h0 + h1) << feedbackShift) >> 16.
  uint32_t feedbackShift[fmLaneCount];
  uint32_t modulated[fmLaneCount];  // all ones: the partner's earlier output moves this lane
  uint32_t additive[fmLaneCount];   // all ones: the lane's earlier output is heard
  int32_t scale[fmLaneCount];       // the lane's output is heard times this: 0, 1, or 2 (drums)
  uint32_t fixed[fmLaneCount];      // all ones: the rhythm positions replace the phase
  int8_t channel[fmLaneCount];      // the channel whose sound the lane is part of, -1 a pad
  uint8_t audible[fmLaneCount];     // the lane may be heard in the current block
  uint32_t levelMoves;              // bit lane: its level may change in the current block
  FmOperator* op[fmLaneCount];
  bool rhythm;
};

/*
** What the lanes add to each sample, before mixing: 16 slots a sample.
** Slot c (0..7) is lane c's earlier output if heard plus lane 8 + c's
** output: all of channel c's sound (0 for the pads of rhythm mode). Slots
** 8..15 are the heard outputs of group 2's lanes, each times its scale.
*/
inline constexpr int fmSlots = 16;

/*
** The rhythm positions of a sample are chosen by three bits (fmDrumBits):
** bit 0 the ring bit of the hi-hat's and cymbal's phases, bit 1 the noise
** bit, bit 2 bit 8 of the hi-hat's wave position. positions[bits] holds
** the positions of group 2's lanes (0 where no position is fixed): the
** hi-hat's four, the snare's 0x000..0x300 (the noise flips 0x100) and the
** cymbal's two.
*/
struct alignas(32) FmDrumPositions {
  uint32_t positions[8][fmGroupLanes];
};
inline constexpr FmDrumPositions fmDrumPositions = [] {
  FmDrumPositions table{};
  for (uint32_t bits = 0; bits < 8; ++bits) {
    const bool ring = bits & 1, noise = bits & 2, hat8 = bits & 4;
    uint32_t* row = table.positions[bits];
    row[fmHiHat] = noise ? (ring ? 0x2D0 : 0x034) : (ring ? 0x234 : 0x0D0);
    row[fmSnareDrum] = (hat8 ? 0x200u : 0x100u) ^ (noise ? 0x100u : 0u);
    row[fmTopCymbal] = ring ? 0x300 : 0x100;
  }
  return table;
}();

// One instruction set's sample loop.
struct FmKernels {
  const char* name;
  // Groups 0 and 1 (when pairs) and group 2 (when third) over samples
  // from..to-1: adds deltas[n * fmLaneCount + lane] to env16 before sample
  // n and sets it back to 0, writes the groups' slots of contributions[n *
  // fmSlots] (0..7 and 8..15), moves their phases and output histories.
  // drums[n] are the rhythm position bits of sample n in rhythm mode.
  void (*hear)(FmLanes& lanes, int from, int to, int16_t* deltas, const uint8_t* drums,
               int32_t* contributions, bool pairs, bool third);
  // For moving the chip on without output: every lane of group 0 (when
  // first) and of group 2 (when third) over from..to-1 by the first
  // operator's rule, its level moved by the deltas as above: the lanes
  // that feed back get their output history, every lane its phase; what
  // the others' histories become does not matter. No slot is written.
  void (*feedBack)(FmLanes& lanes, int from, int to, int16_t* deltas, bool first, bool third);
  // The mono sum of the slots of each sample, where slotMask has all ones,
  // clipped to 16 bits.
  void (*mixMono)(const int32_t* contributions, const uint32_t* slotMask, int count, int16_t* out);
  // Left and right: the sums of each slot times its gain (256 is 1),
  // rounded to the nearest (half up), clipped; frames interleaved.
  void (*mixStereo)(const int32_t* contributions, const int32_t* gainLeft, const int32_t* gainRight,
                    int count, int16_t* frames);
};

extern const FmKernels fmScalarKernels;
// The portable feedBack, which the SSE2 path shares.
void fmFeedBackScalar(FmLanes& lanes, int from, int to, int16_t* deltas, bool first, bool third);
#if defined(__x86_64__) || defined(_M_X64)
#define FM_X86 1
extern const FmKernels fmSse2Kernels;
extern const FmKernels fmAvx2Kernels;
#endif

// The kernels the process uses (fm_path.cpp).
const FmKernels& fmKernels();

// The amplitude table in 32 bits with the silent run past it, for loops
// that gather 32-bit values.
extern int32_t fmAmplitudes32[amplitudeCopySize];

/*
** The envelopes of the block (fm_envelope.cpp): every operator steps on
** the block's ticks, so the records reach the block's end; where deltas is
** not null, each change of an operator's level, times 16, is added to
** deltas[(n + 1) * fmLaneCount + lane] for a tick after sample n, lane
** being laneOf[operator number] (-1: not noted; fmEnvelopeLeft: not
** stepped at all, its envelope left behind, which only a chip whose other
** channels are thrown away may do). The deltas hold
** fmDeltaRows rows: the last catches the ticks after the block's last
** sample, and no kernel reads it. The kernels that read a row set it back
** to 0, so the rows are all 0 again for the next block. Returns the lanes
** noted whose level may change in the block (bit lane); every other
** lane's column of the deltas stays 0.
*/
inline constexpr int fmDeltaRows = fmBlockMax + 1;
inline constexpr int8_t fmEnvelopeLeft = -2;
uint32_t fmEnvelopeBlock(FmChip* chip, const FmBlockClocks& clocks, const int8_t* laneOf,
                         int16_t* deltas);
// Whether no operator's envelope can move on any tick.
bool fmEnvelopesStand(const FmChip* chip);

// The lanes of a call (fm_lanes.cpp): loaded from the records, refreshed
// for each segment, stored back at the end.
void fmLoadLanes(FmChip* chip, bool rhythm, FmLanes& lanes);
void fmStoreLanes(FmChip* chip, const FmLanes& lanes);
void fmRefreshSegment(const FmChip* chip, FmLanes& lanes, const FmBlockSegment& segment);
// Every lane's phase over the whole block.
void fmMovePhases(const FmChip* chip, FmLanes& lanes, const FmBlockClocks& clocks);
const int8_t* fmLaneOfOperator(bool rhythm);
// Whether each lane may be heard during the block (audible), and whether
// any lane of [first, first + count) may.
void fmMarkAudible(FmLanes& lanes);
bool fmLanesMaySound(const FmLanes& lanes, int first, int count);
// The rhythm position bits of samples from..to-1 (the phases as they stand).
void fmDrumBits(const FmLanes& lanes, const FmBlockClocks& clocks, int from, int to,
                uint8_t* drums);

// What a render call produces, and where: the stems where stems is not
// null, else stereo frames where gains is not null, else the mono mix of
// the channels in mask; peaks, where not null, are raised by every
// channel's loudest sample, heard in the mix or not.
struct FmOutput {
  int16_t* samples;  // mono: count; stereo: 2 * count
  int32_t* stems;    // 9 * count
  uint16_t* peaks;
  unsigned mask;
  const FmStereoGains* gains;
};

/*
** Calls of at most fmShortCall samples are rendered sample by sample on
** the records (fm_short.cpp): below that, loading and storing the lanes
** and walking the envelopes for a block cost more than the lanes save.
*/
inline constexpr int fmShortCall = 4;
void fmRenderShort(FmChip* chip, int count, const FmOutput& to);
