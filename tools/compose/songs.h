// The example songs, each composed into a module by its own function.
#pragma once

#include "kobbuild.h"

KobModule composeGreensleeves();
KobModule composeCanon();
KobModule composeMountainKing();

struct SongEntry {
  const char* fileName;
  KobModule (*compose)();
};
inline constexpr SongEntry exampleSongs[] = {
    {"greensleeves.kob", composeGreensleeves},
    {"canon.kob", composeCanon},
    {"mountain_king.kob", composeMountainKing},
};
