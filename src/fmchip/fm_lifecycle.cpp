// The lifecycle of chips: creation with the per-instance step values, reset
// to the power-on register state, and release, for chips of the instance
// table (named by index) and chips a caller owns.
#include "fm_state.h"

#include <cstdlib>

FmChip* chipTable[fmMaxChips];
int32_t chipCount;

static void* zeroedAllocation(size_t count, size_t size) { return std::calloc(count, size); }
FmAllocator fmAllocate = zeroedAllocation;

// A double step value truncated toward zero, keeping the low 32 bits. Every
// value clock / 72 / rate can give fits in 64 bits, so this never overflows.
static uint32_t truncatedStep(double value) {
  return static_cast<uint32_t>(static_cast<int64_t>(value));
}

/*
** One chip sample is one cycle of clock / 72; stepScale is chip samples per
** output sample, so every step below advances its counter by whole chip
** samples' worth of the same quantity, whatever the output rate.
*/
static void setStepValues(FmChip* chip, int clock, int rate) {
  chip->clock = clock;
  chip->rate = rate;
  chip->stepScale = rate == 0 ? 0.0 : clock / 72.0 / rate;
  chip->timerUnit = clock == 0 ? 0.0 : 1.0 / (clock / 72.0);
  for (int i = 0; i < 1024; ++i)
    chip->fnumStepTable[i] = truncatedStep(i * 64 * chip->stepScale * 64);
  chip->tremoloStep = truncatedStep(chip->stepScale * 262144);
  chip->vibratoStep = truncatedStep(chip->stepScale * 16384);
  chip->envClockStep = truncatedStep(chip->stepScale * 65536);
  chip->noiseStep = chip->envClockStep;
  chip->envClockPeriod = 65536;
}

/*
** A chip from the given allocator, with its step values and in the
** power-on state, or nullptr when the allocation fails. The shared tables
** are built first (once per process), so any chip that exists can render.
*/
static FmChip* makeChip(FmAllocator allocate, int clock, int rate) {
  fmBuildSharedTables();
  auto* chip = static_cast<FmChip*>(allocate(1, sizeof(FmChip)));
  if (chip == nullptr) return nullptr;
  chip->waveSelectCapable = 1;
  setStepValues(chip, clock, rate);
  fmChipReset(chip);
  return chip;
}

FmChip* fmChipCreate(int clock, int rate) { return makeChip(zeroedAllocation, clock, rate); }

void fmChipDestroy(FmChip* chip) { std::free(chip); }

FmChip* fmTableChip(int index) {
  if (index < 0 || index >= chipCount || index >= fmMaxChips) return nullptr;
  return chipTable[index];
}

// Releases the first count instances of the table.
static void releaseChips(int count) {
  for (int i = 0; i < count; ++i) {
    std::free(chipTable[i]);
    chipTable[i] = nullptr;
  }
}

int fmCreateChips(int count, int clock, int rate) {
  if (chipCount != 0 || count > fmMaxChips) return -1;
  chipCount = count;
  for (int i = 0; i < count; ++i) {
    FmChip* chip = makeChip(fmAllocate, clock, rate);
    if (chip == nullptr) {
      // Nothing is left half-made: the instances already made are released.
      releaseChips(i);
      chipCount = 0;
      return -1;
    }
    chipTable[i] = chip;
  }
  return 0;
}

void fmDestroyChips() {
  releaseChips(chipCount < fmMaxChips ? chipCount : fmMaxChips);
  chipCount = 0;
}

/*
** The power-on state comes from writing 0 to every register through the
** register decoder, so it is exactly the state those writes produce. The
** order matters: register 1 first switches waveform select off, so the
** 0xE0 group writes are dropped; the 0xB0 group precedes the 0xA0 group, so
** every key-off happens before the frequency is cleared. The port is not
** used, so the write hook is not called. Phases, output history, LFO and
** noise phases, timer countdowns, the address latch, the hooks and the
** step values survive a reset.
*/
void fmChipReset(FmChip* chip) {
  chip->noiseShifter = 1;
  chip->envClock = 0;
  chip->envTick = 0;
  chip->modeBits = 0;
  bool requestWasRaised = (chip->status & 0x80) != 0;
  chip->status = 0;
  if (requestWasRaised && chip->irqHandler) chip->irqHandler(chip->irqParam, 0);
  for (int reg = 1; reg <= 4; ++reg) fmWriteRegister(chip, reg, 0);
  for (int reg = 0xFF; reg >= 0x20; --reg) fmWriteRegister(chip, reg, 0);
  for (FmChannel& channel : chip->channels) {
    for (FmOperator& op : channel.ops) {
      op.waveOffset = 0;
      op.envPhase = fmEnvOff;
      op.envLevel = 511;
    }
  }
}

int fmResetChip(int index) {
  FmChip* chip = fmTableChip(index);
  if (chip == nullptr) return -1;
  fmChipReset(chip);
  return 0;
}
