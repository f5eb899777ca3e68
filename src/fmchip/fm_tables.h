// The chip's constant tables, given as data or built at compile time from
// their rules. The tables that need floating point (amplitudes and
// waveforms) are built at run time by fmBuildSharedTables.
#pragma once

#include <array>
#include <cstdint>

// Register number AND 0x1F -> operator number 0..17, or -1 for none.
// Offsets 0..2 of each group of eight are the first operators of three
// consecutive channels, offsets 3..5 their second operators.
inline constexpr std::array<int32_t, 32> slotIndexMap = {
    0,  2,  4,  1,  3,  5,  -1, -1,  //
    6,  8,  10, 7,  9,  11, -1, -1,  //
    12, 14, 16, 13, 15, 17, -1, -1,  //
    -1, -1, -1, -1, -1, -1, -1, -1,
};
static_assert(slotIndexMap[0x03] == 1 && slotIndexMap[0x08] == 6 && slotIndexMap[0x15] == 17);
static_assert(slotIndexMap[0x06] == -1 && slotIndexMap[0x0F] == -1 && slotIndexMap[0x18] == -1);

// Twice the frequency multiple, by the 4-bit multiple field.
inline constexpr std::array<uint8_t, 16> multipleTable = {1,  2,  4,  6,  8,  10, 12, 14,
                                                          16, 18, 20, 20, 24, 24, 30, 30};
static_assert(multipleTable[0] == 1 && multipleTable[11] == 20 && multipleTable[13] == 24 &&
              multipleTable[15] == 30);

// Key-scale attenuation by block * 16 + (F-number >> 6). Each block lies 32
// level units below the next, floored at 0.
inline constexpr std::array<uint32_t, 128> keyScaleLevelTable = [] {
  constexpr int32_t block7[16] = {0,   96,  128, 148, 160, 172, 180, 188,
                                  192, 200, 204, 208, 212, 216, 220, 224};
  std::array<uint32_t, 128> table{};
  for (int block = 0; block < 8; ++block) {
    for (int i = 0; i < 16; ++i) {
      int32_t v = block7[i] - 32 * (7 - block);
      table[block * 16 + i] = v < 0 ? 0 : static_cast<uint32_t>(v);
    }
  }
  return table;
}();
static_assert(keyScaleLevelTable[7 * 16 + 1] == 96 && keyScaleLevelTable[7 * 16 + 15] == 224);
static_assert(keyScaleLevelTable[1 * 16 + 8] == 0 && keyScaleLevelTable[1 * 16 + 9] == 8 &&
              keyScaleLevelTable[1 * 16 + 15] == 32);

// Sustain levels in level units; the top step is far lower than the rest.
inline constexpr std::array<uint32_t, 16> sustainLevelTable = {
    0, 16, 32, 48, 64, 80, 96, 112, 128, 144, 160, 176, 192, 208, 224, 496};
static_assert(sustainLevelTable[15] == 496);

// Envelope increment per gated envelope step: a row offset (multiple of 8)
// plus a column taken from the envelope tick.
inline constexpr std::array<uint8_t, 128> envStepTable = {
    0, 1, 0, 1, 0, 1, 0, 1,  // 0
    0, 1, 0, 1, 1, 1, 0, 1,  // 8
    0, 1, 1, 1, 0, 1, 1, 1,  // 16
    0, 1, 1, 1, 1, 1, 1, 1,  // 24
    1, 1, 1, 1, 1, 1, 1, 1,  // 32
    1, 1, 1, 2, 1, 1, 1, 2,  // 40
    1, 2, 1, 2, 1, 2, 1, 2,  // 48
    1, 2, 2, 2, 1, 2, 2, 2,  // 56
    2, 2, 2, 2, 2, 2, 2, 2,  // 64
    2, 2, 2, 4, 2, 2, 2, 4,  // 72
    2, 4, 2, 4, 2, 4, 2, 4,  // 80
    2, 4, 4, 4, 2, 4, 4, 4,  // 88
    4, 4, 4, 4, 4, 4, 4, 4,  // 96
    8, 8, 8, 8, 8, 8, 8, 8,  // 104: a too-fast attack ends in one step
    0, 0, 0, 0, 0, 0, 0, 0,  // 112: rate 0, the envelope stands still
    0, 0, 0, 0, 0, 0, 0, 0,  // 120
};
static_assert(envStepTable[104] == 8 && envStepTable[111] == 8 && envStepTable[112] == 0 &&
              envStepTable[119] == 0 && envStepTable[75] == 4 && envStepTable[43] == 2);

// Row offset into envStepTable and gate shift, by rate index plus
// rateScaleOffset (at most 76 + 15 = 91). Indices below 16 are rate 0.
inline constexpr int rateTableSize = 96;
inline constexpr std::array<uint8_t, rateTableSize> rateRowTable = [] {
  std::array<uint8_t, rateTableSize> table{};
  for (int i = 0; i < rateTableSize; ++i) {
    int e = i - 16;
    if (i < 16)
      table[i] = 112;
    else if (e < 52)
      table[i] = static_cast<uint8_t>(8 * (e % 4));
    else if (e < 60)
      table[i] = static_cast<uint8_t>(32 + 8 * (e - 52));
    else
      table[i] = 96;
  }
  return table;
}();
inline constexpr std::array<uint8_t, rateTableSize> rateGateTable = [] {
  std::array<uint8_t, rateTableSize> table{};
  for (int i = 16; i < rateTableSize; ++i) {
    int e = i - 16;
    table[i] = e < 48 ? static_cast<uint8_t>(12 - e / 4) : 0;
  }
  return table;
}();
static_assert(rateRowTable[0] == 112 && rateGateTable[0] == 0);
static_assert(rateRowTable[16] == 0 && rateGateTable[16] == 12);
static_assert(rateRowTable[68] == 32 && rateRowTable[75] == 88 && rateRowTable[76] == 96);
static_assert(rateGateTable[63] == 1 && rateGateTable[64] == 0);

// Tremolo attenuation in level units: a triangle 0..26..1 of 210 entries,
// read at tremoloPhase >> 24.
inline constexpr int tremoloTableSize = 210;
inline constexpr std::array<uint8_t, tremoloTableSize> tremoloTable = [] {
  std::array<uint8_t, tremoloTableSize> table{};
  int n = 0;
  for (int i = 0; i < 7; ++i) table[n++] = 0;
  for (int v = 1; v <= 25; ++v)
    for (int i = 0; i < 4; ++i) table[n++] = static_cast<uint8_t>(v);
  for (int i = 0; i < 3; ++i) table[n++] = 26;
  for (int v = 25; v >= 1; --v)
    for (int i = 0; i < 4; ++i) table[n++] = static_cast<uint8_t>(v);
  return table;
}();
static_assert(tremoloTable[6] == 0 && tremoloTable[7] == 1 && tremoloTable[107] == 26 &&
              tremoloTable[109] == 26 && tremoloTable[110] == 25 && tremoloTable[209] == 1);

// Vibrato F-number offsets by (F-number bits 7..9) * 16 + depth (0 or 8) +
// step (0..7). A half of a row is m, h, 0, -h, -m, -h, 0, h with m the row
// value (halved in the shallow half) and h half of m.
inline constexpr std::array<int16_t, 128> vibratoTable = [] {
  std::array<int16_t, 128> table{};
  for (int r = 0; r < 8; ++r) {
    for (int deep = 0; deep < 2; ++deep) {
      int m = deep ? r : r / 2;
      int h = m / 2;
      const int half[8] = {m, h, 0, -h, -m, -h, 0, h};
      for (int step = 0; step < 8; ++step)
        table[r * 16 + deep * 8 + step] = static_cast<int16_t>(half[step]);
    }
  }
  return table;
}();
static_assert(vibratoTable[7 * 16 + 0] == 3 && vibratoTable[7 * 16 + 1] == 1 &&
              vibratoTable[7 * 16 + 4] == -3 && vibratoTable[7 * 16 + 7] == 1);
static_assert(vibratoTable[0] == 0 && vibratoTable[8] == 0 && vibratoTable[15] == 0);
static_assert(vibratoTable[7 * 16 + 8] == 7 && vibratoTable[7 * 16 + 9] == 3 &&
              vibratoTable[7 * 16 + 12] == -7 && vibratoTable[7 * 16 + 13] == -3);
