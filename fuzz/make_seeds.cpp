// Writes the fuzz harness's seed modules into a folder: small modules built
// in code that between them reach every reader of the player (description,
// instruments, order jumps, every effect, the slow tick rate, jumps into
// the next pattern, patterns with gaps, short and empty patterns, a song
// of a few ticks with a loop).
#include <cstdio>
#include <string>
#include <vector>

#include "kobbuild.h"
#include "save_file.h"

namespace {

KobInstrument instrument(uint8_t number) {
  KobInstrument i;
  i.number = number;
  i.data = {0x21, 0x31, 0x10, 0x1A, 0xF2, 0xF4, 0x35, 0x45, 0x0A, 0x01, 0x02};
  return i;
}

KobEvent note(uint8_t channel, uint8_t n, uint8_t octave, uint8_t instr = 0, uint8_t effect = 0,
              uint8_t param = 0) {
  return KobEvent{channel, n, octave, instr, effect, param};
}

KobPattern scale(uint8_t channel, uint8_t step) {
  KobPattern p;
  for (uint8_t line = 0; line < 64; line = static_cast<uint8_t>(line + step))
    p.lines.push_back({line, {note(channel, static_cast<uint8_t>(1 + line % 12), 4, 1)}});
  return p;
}

bool write(const std::string& folder, const char* name, const KobModule& module) {
  return support::saveFile(folder + "/" + name, kobBuild(module));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_seeds FOLDER\n");
    return 2;
  }
  std::string folder = argv[1];
  bool ok = true;

  KobModule plain;
  plain.instruments = {instrument(1)};
  plain.orders = {0};
  plain.patterns = {scale(0, 4)};
  ok &= write(folder, "one-pattern.kob", plain);

  KobModule described = plain;
  described.flags = 0x46;
  described.hasDescription = true;
  described.description = "seed with a description";
  described.instruments = {instrument(1), instrument(2), instrument(31)};
  ok &= write(folder, "slow-described.kob", described);

  KobModule jumps;
  jumps.instruments = {instrument(1), instrument(3)};
  jumps.orders = {0, 1, 2, 0x81};
  KobPattern breakLine;
  breakLine.lines = {{0, {note(1, 5, 3, 3)}},
                     {10, {note(2, 7, 4, 1, 13, 20), note(3, 1, 5, 1)}},
                     {33, {note(4, 3, 2, 1)}}};
  KobPattern target;
  target.lines = {{4, {note(0, 1, 4, 1)}}, {18, {note(5, 2, 4, 3)}}, {33, {note(6, 9, 3, 1)}}};
  jumps.patterns = {scale(8, 8), breakLine, target};
  ok &= write(folder, "jumps.kob", jumps);

  KobModule effects;
  effects.flags = 0x03;
  effects.instruments = {instrument(1), instrument(2)};
  effects.orders = {0, 1};
  KobPattern slides;
  slides.lines = {
      {0, {note(0, 1, 4, 1), note(1, 5, 4, 2, 12, 100), note(2, 9, 0, 1, 2, 40)}},
      {1, {note(0, 8, 4, 0, 3, 1), note(1, 0, 0, 0, 10, 10), note(3, 0, 0, 0, 1, 127)}},
      {2, {note(0, 0, 0, 0, 3, 0), note(1, 0, 0, 0, 10, 60), note(4, 12, 7, 1, 5, 3)}},
      {3, {note(0, 15, 0, 2), note(5, 1, 0, 0, 15, 0), note(6, 0, 0, 0, 15, 90)}},
      {40, {note(7, 3, 3, 1, 13, 64), note(8, 4, 3, 1, 13, 0)}},
  };
  effects.patterns = {slides, scale(2, 1)};
  ok &= write(folder, "effects.kob", effects);

  KobModule sparse;
  sparse.instruments = {};
  sparse.orders = {3, 5, 0x81};
  sparse.patterns = {KobPattern{}, KobPattern{}, KobPattern{},
                     scale(3, 16), KobPattern{}, scale(7, 32)};
  ok &= write(folder, "sparse.kob", sparse);

  // A song of a few ticks that comes back to a line: its loop and its end
  // lie within the first samples, where seeks and repeat counts meet them.
  KobModule looping;
  looping.flags = 0x02;
  looping.instruments = {instrument(1)};
  looping.orders = {0, 1, 0x81};
  KobPattern intro, loop;
  intro.lines = {{0, {note(0, 1, 4, 1), note(1, 5, 3, 1, 13, 0)}}};
  loop.lines = {{0, {note(2, 8, 4, 1, 10, 9)}}, {1, {note(0, 15, 0, 0, 13, 0)}}};
  looping.patterns = {intro, loop};
  ok &= write(folder, "short-loop.kob", looping);

  if (!ok) {
    std::fprintf(stderr, "make_seeds: cannot write into %s\n", folder.c_str());
    return 1;
  }
  return 0;
}
