// Writes seeds for the engine harness into a folder: songs in which every
// channel sounds within the harness's reach (nine busy channels of a
// module; a log that plays the rhythm section beside a melodic channel),
// each behind scripts of channel calls (a width and stereo frames, a mask
// changed between stems renders and a seek back, hard pans, metered mono
// muted and heard again). Most inputs the fuzzer keeps are small and
// nearly silent; these give its mutations songs where a wrong mix shows.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "fixture_modules.h"
#include "kobbuild.h"
#include "vgm_writer.h"

namespace {

// A step of the script (see fuzz_engine.cpp): the kind in the top three
// bits, its argument in the low five.
constexpr uint8_t step(int kind, int arg) { return static_cast<uint8_t>(kind << 5 | arg); }
constexpr uint8_t render = step(2, 31);    // 1768 samples
constexpr uint8_t seekBack = step(3, 31);  // 3007 samples back
constexpr uint8_t channel(int which, int sub) { return step(7, which | sub << 2); }
constexpr uint8_t output(int kind) {
  return channel(0, kind);
}  // mono, stereo, stems, metered, metered stereo

const std::vector<std::vector<uint8_t>> scripts = {
    // width 50, stereo frames
    {0x00, channel(3, 0), 50, output(1), render, render, render, render, render, render, render,
     render},
    // stems; half the channels left out mid-song, a seek back across the change
    {0x11, output(2), render, render, channel(1, 0), 0x55, render, seekBack, render, output(3),
     render, render},
    // channel 0 hard left, channel 8 hard right, metered stereo, then width 37
    {0x02, output(4), channel(2, 0), 0, channel(3, 4), 200, render, channel(3, 0), 37, render,
     seekBack, render},
    // metered, every channel left out, then all heard again (bit 8 from the step)
    {0x23, output(3), channel(1, 0), 0x00, render, render, channel(1, 1), 0xFF, render, seekBack,
     render, render},
};

// The drums' operators (channels 6..8: slots 0x10..0x15), a quick attack
// and a slow decay, then the rhythm section keyed again every few hundred
// samples beside a held tone on channel 0.
TestVgm drums() {
  TestVgm v;
  v.writes({{0x01, 0x20},
            {0x20, 0x21},
            {0x23, 0x21},
            {0x40, 0x10},
            {0x43, 0x00},
            {0x60, 0xF4},
            {0x63, 0xF4},
            {0x80, 0x46},
            {0x83, 0x46},
            {0xC0, 0x06},
            {0xA0, 0x80},
            {0xB0, 0x31}});
  for (int slot : {0x10, 0x11, 0x12, 0x13, 0x14, 0x15})
    v.writes({{0x20 + slot, 0x01}, {0x40 + slot, 0x00}, {0x60 + slot, 0xF6}, {0x80 + slot, 0x38}});
  v.writes({{0xA6, 0x40}, {0xB6, 0x09}, {0xA7, 0x80}, {0xB7, 0x0A}, {0xA8, 0x20}, {0xB8, 0x0B}});
  for (int hit = 0; hit < 40; ++hit) v.write(0xBD, 0x20).wait(20).write(0xBD, 0x3F).wait(600);
  v.end();
  return v;
}

bool save(const std::string& path, const std::vector<uint8_t>& script,
          const std::vector<uint8_t>& song) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(script.data(), 1, script.size(), f) == script.size() &&
            std::fwrite(song.data(), 1, song.size(), f) == song.size();
  return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_engine_seeds FOLDER\n");
    return 2;
  }
  const std::pair<const char*, std::vector<uint8_t>> songs[] = {
      {"nine", kobBuild(nineChannelTune())}, {"drums", drums().bytes()}};
  for (const auto& [name, bytes] : songs)
    for (size_t s = 0; s < scripts.size(); ++s) {
      std::string path = std::string(argv[1]) + "/channels-" + name + "-" + std::to_string(s);
      if (!save(path, scripts[s], bytes)) {
        std::fprintf(stderr, "make_engine_seeds: cannot write into %s\n", argv[1]);
        return 1;
      }
    }
  return 0;
}
