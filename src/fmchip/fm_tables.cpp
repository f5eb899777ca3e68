// The chip's shared run-time tables: the amplitude (exponential) table and
// the four log-sine waveforms, with the sample loop's 16-bit copies. They
// are built in double precision once, when the first chip is made, and are
// then only read.
#include "fm_block.h"

#include <cmath>
#include <numbers>

int32_t amplitudeTable[amplitudeSize];
int32_t waveTables[4 * 1024];
FmSampleTables fmSampleTables;
int32_t fmAmplitudes32[amplitudeCopySize];

/*
** Row 0 of the amplitude table holds one value per 1/256 of an amplitude
** halving, each stored twice: the even entry positive, the odd one negative,
** so that a waveform entry's low bit can carry the sign. Rows 1..11 are row 0
** shifted right by the row number, which covers the deeper attenuations: an
** index of attenuation * 16 + waveform entry walks down the rows as the
** level grows. Every shifted row comes from the row-0 value, never from the
** row above, so that rounding never accumulates.
*/
static void buildAmplitudeTable() {
  for (int j = 0; j < 256; ++j) {
    double n = std::floor(65536.0 / std::pow(2.0, (j + 1) / 256.0));
    int32_t m = static_cast<int32_t>(n) >> 4;
    int32_t v = 2 * ((m >> 1) + (m & 1));
    for (int k = 0; k < 12; ++k) {
      amplitudeTable[512 * k + 2 * j] = v >> k;
      amplitudeTable[512 * k + 2 * j + 1] = -(v >> k);
    }
  }
}

/*
** A sine entry is the attenuation of |sin| in 1/256 halvings, times two, with
** the low bit set on the negative half-cycle. Sampling at odd multiples of
** pi/1024 keeps every position off the zero crossings. The derived
** waveforms reuse the sine entries and mark their silent parts with
** silentWave, which lands past the end of the amplitude table at any level.
*/
static void buildWaveTables() {
  int32_t* sine = waveTables;
  for (int k = 0; k < 1024; ++k) {
    double s = std::sin((2 * k + 1) * std::numbers::pi / 1024.0);
    double x = 8.0 * std::log(1.0 / std::fabs(s)) / std::log(2.0);
    x = x * 32.0;
    x = x * 2.0;
    int32_t n = static_cast<int32_t>(x);
    int32_t r = (n >> 1) + (n & 1);
    sine[k] = 2 * r + (s < 0 ? 1 : 0);
  }
  int32_t* halfSine = waveTables + 1024;
  int32_t* rectified = waveTables + 2048;
  int32_t* quarterPulse = waveTables + 3072;
  for (int k = 0; k < 1024; ++k) {
    halfSine[k] = (k & 0x200) ? silentWave : sine[k];
    rectified[k] = sine[k & 0x1FF];
    quarterPulse[k] = (k & 0x100) ? silentWave : sine[k & 0xFF];
  }
}

static void copySampleTables() {
  for (int i = 0; i < amplitudeSize; ++i) {
    fmSampleTables.amplitudes[i] = static_cast<int16_t>(amplitudeTable[i]);
    fmAmplitudes32[i] = amplitudeTable[i];
  }
  for (int i = 0; i < 4 * 1024; ++i) fmSampleTables.waves[i] = static_cast<uint16_t>(waveTables[i]);
}

// The initialisation of a function-local static runs once, and a thread
// that arrives while it runs waits for it to finish.
void fmBuildSharedTables() {
  static const bool built = [] {
    buildAmplitudeTable();
    buildWaveTables();
    copySampleTables();
    return true;
  }();
  (void)built;
}
