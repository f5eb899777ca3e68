// The lanes of a call: the eighteen operators laid out side by side
// (fm_block.h), loaded from the chip's records at the start of a call,
// refreshed for every segment of equal LFO values, and stored back at the
// end; and the rhythm section's fixed wave positions.
#include "fm_block.h"

#include <cstring>

namespace {

// Channel and operator index of each lane, or -1 for a pad.
struct LaneSource {
  int8_t channel, index;
};

constexpr LaneSource melodicSources[fmLaneCount] = {
    {0, 0}, {1, 0}, {2, 0},  {3, 0},  {4, 0},  {5, 0},  {6, 0},  {7, 0},  //
    {0, 1}, {1, 1}, {2, 1},  {3, 1},  {4, 1},  {5, 1},  {6, 1},  {7, 1},  //
    {8, 0}, {8, 1}, {-1, 0}, {-1, 0}, {-1, 0}, {-1, 0}, {-1, 0}, {-1, 0},
};
constexpr LaneSource rhythmSources[fmLaneCount] = {
    {0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {-1, 0}, {-1, 0},  //
    {0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {-1, 0}, {-1, 0},  //
    {6, 0}, {6, 1}, {7, 0}, {7, 1}, {8, 0}, {8, 1}, {-1, 0}, {-1, 0},
};

// The lane of operator number k (channel k / 2, index k % 2), per mode.
constexpr auto laneTable(const LaneSource (&sources)[fmLaneCount]) {
  struct {
    int8_t lane[18];
  } table{};
  for (int lane = 0; lane < fmLaneCount; ++lane)
    if (sources[lane].channel >= 0)
      table.lane[2 * sources[lane].channel + sources[lane].index] = static_cast<int8_t>(lane);
  return table;
}
constexpr auto melodicLanes = laneTable(melodicSources);
constexpr auto rhythmLanes = laneTable(rhythmSources);

constexpr uint32_t all = ~0u;

// Lanes whose output history is the record's: the first operators of
// groups 0 and 2 that are first operators of a melodic channel or the
// bass drum. The hi-hat and tom-tom keep their records' history untouched.
bool ownsHistory(int lane) { return lane < fmGroupLanes || lane == fmThirdGroup; }

}  // namespace

const int8_t* fmLaneOfOperator(bool rhythm) {
  return rhythm ? rhythmLanes.lane : melodicLanes.lane;
}

/*
** A melodic channel: the first operator feeds back on itself and is heard
** one sample late when the connection is additive; the second is heard,
** and modulated by the first's earlier output on the FM connection. The
** rhythm section: the bass drum is such a pair whose first operator is
** never heard; the hi-hat, snare and cymbal sound at fixed positions, the
** tom-tom at its own phase, and all are heard doubled.
*/
void fmLoadLanes(FmChip* chip, bool rhythm, FmLanes& lanes) {
  std::memset(&lanes, 0, sizeof lanes);
  lanes.rhythm = rhythm;
  const LaneSource* sources = rhythm ? rhythmSources : melodicSources;
  for (int lane = 0; lane < fmLaneCount; ++lane) {
    const LaneSource source = sources[lane];
    lanes.channel[lane] = source.channel;
    lanes.level16[lane] = fmSilent16;
    if (source.channel < 0) continue;
    FmChannel& channel = chip->channels[source.channel];
    FmOperator& op = channel.ops[source.index];
    lanes.op[lane] = &op;
    lanes.phase[lane] = op.phase;
    lanes.waveBase[lane] = op.waveOffset;
    const bool drum = rhythm && lane >= fmThirdGroup;
    if (ownsHistory(lane)) {
      lanes.h0[lane] = op.previousOutput;
      lanes.h1[lane] = op.lastOutput;
      lanes.feedbackShift[lane] = op.feedbackShift;
      lanes.additive[lane] = (!drum && op.additive) ? all : 0;
    } else if (source.index == 1) {
      const bool byFirst = !drum || lane == fmThirdGroup + fmBassSecond;
      lanes.modulated[lane] = (byFirst && !channel.ops[0].additive) ? all : 0;
    }
    lanes.scale[lane] = drum ? (lane == fmThirdGroup + fmBassFirst ? 0 : 2) : source.index;
    const int drumLane = lane - fmThirdGroup;
    lanes.fixed[lane] =
        (drum && (drumLane == fmHiHat || drumLane == fmSnareDrum || drumLane == fmTopCymbal)) ? all
                                                                                              : 0;
  }
}

void fmStoreLanes(FmChip* chip, const FmLanes& lanes) {
  (void)chip;
  for (int lane = 0; lane < fmLaneCount; ++lane) {
    FmOperator* op = lanes.op[lane];
    if (op == nullptr) continue;
    op->phase = lanes.phase[lane];
    if (ownsHistory(lane)) {
      op->previousOutput = lanes.h0[lane];
      op->lastOutput = lanes.h1[lane];
    }
  }
}

/*
** A segment's phase steps and levels: vibrato moves a channel's step by
** the segment's column where its operators have vibrato on, and the
** tremolo level adds to the total level where theirs is.
*/
void fmRefreshSegment(const FmChip* chip, FmLanes& lanes, const FmBlockSegment& segment) {
  FmVibrato moved[9];
  for (int ch = 0; ch < 9; ++ch) {
    const FmChannel& channel = chip->channels[ch];
    moved[ch] = (channel.ops[0].vibratoOn | channel.ops[1].vibratoOn)
                    ? fmVibratoFor(chip, channel, segment.column)
                    : FmVibrato{false, 0};
  }
  for (int lane = 0; lane < fmLaneCount; ++lane) {
    const FmOperator* op = lanes.op[lane];
    if (op == nullptr) continue;
    lanes.step[lane] = fmPhaseStep(*op, moved[lanes.channel[lane]]);
    lanes.level16[lane] = static_cast<int32_t>(
        (static_cast<uint32_t>(op->levelTotal) + (segment.tremolo & op->tremoloMask)) * 16);
  }
}

// Phases over a whole block, for lanes that are not heard in it.
void fmMovePhases(const FmChip* chip, FmLanes& lanes, const FmBlockClocks& clocks) {
  bool vibrato = false;
  for (const FmOperator* op : lanes.op) vibrato = vibrato || (op != nullptr && op->vibratoOn);
  if (!vibrato) {
    const auto samples = static_cast<uint32_t>(clocks.count);
    for (int lane = 0; lane < fmLaneCount; ++lane)
      if (lanes.op[lane] != nullptr) lanes.phase[lane] += lanes.op[lane]->phaseStep * samples;
    return;
  }
  int from = 0;
  for (int s = 0; s < clocks.segmentCount; ++s) {
    const FmBlockSegment& segment = clocks.segments[s];
    fmRefreshSegment(chip, lanes, segment);
    const auto samples = static_cast<uint32_t>(segment.end - from);
    for (int lane = 0; lane < fmLaneCount; ++lane) lanes.phase[lane] += lanes.step[lane] * samples;
    from = segment.end;
  }
}

/*
** Whether a lane may give anything but 0 during the block. Outside the
** attack no envelope step lowers an attenuation, and tremolo only adds to
** one, so an operator that is silent now and not attacking stays silent
** until a register write, which comes only between calls; a first
** operator with an empty output history keeps it empty while silent.
*/
void fmMarkAudible(FmLanes& lanes) {
  for (int lane = 0; lane < fmLaneCount; ++lane) {
    const FmOperator* op = lanes.op[lane];
    lanes.audible[lane] =
        op != nullptr && (op->envPhase == fmEnvAttack ||
                          static_cast<uint32_t>(op->levelTotal + op->envLevel) <= fmAudibleLimit ||
                          (ownsHistory(lane) && (lanes.h0[lane] | lanes.h1[lane]) != 0));
  }
}

bool fmLanesMaySound(const FmLanes& lanes, int first, int count) {
  for (int lane = first; lane < first + count; ++lane)
    if (lanes.audible[lane]) return true;
  return false;
}

// Bit k of the wave position (bit 16 + k of the phase).
FM_INLINE uint32_t bit(uint32_t phase, int k) { return (phase >> (16 + k)) & 1; }

/*
** The ring bit mixes bits of the hi-hat's and the cymbal's phases:
** (H2 xor H7) or H3 or (C3 xor C5). Each sample's bits use the phases
** before its advance and the noise bit the previous sample's noise step
** left.
*/
void fmDrumBits(const FmLanes& lanes, const FmBlockClocks& clocks, int from, int to,
                uint8_t* drums) {
  uint32_t hat = lanes.phase[fmThirdGroup + fmHiHat];
  uint32_t cymbal = lanes.phase[fmThirdGroup + fmTopCymbal];
  const uint32_t hatStep = lanes.step[fmThirdGroup + fmHiHat];
  const uint32_t cymbalStep = lanes.step[fmThirdGroup + fmTopCymbal];
  for (int n = from; n < to; ++n) {
    const uint32_t ring =
        ((bit(hat, 2) ^ bit(hat, 7)) | bit(hat, 3)) | (bit(cymbal, 3) ^ bit(cymbal, 5));
    drums[n] = static_cast<uint8_t>(ring | (uint32_t{clocks.noise[n]} << 1) | (bit(hat, 8) << 2));
    hat += hatStep;
    cymbal += cymbalStep;
  }
}
