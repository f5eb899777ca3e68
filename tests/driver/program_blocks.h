// Test-only: the korvo program's playback rendered offline, the way the
// wave stream asks for it. The file is opened as korvo opens it, on the
// instance table's chip, started, and its samples taken from renderBlock in
// 2048-sample blocks from the start of playback.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "driver.h"
#include "engine.h"

inline std::vector<int16_t> programBlocks(const std::vector<uint8_t>& file, size_t samples) {
  Playback playback;
  SongRefusal refusal;
  std::vector<int16_t> out;
  if (!playbackOpen(playback, file.data(), file.size(), &refusal)) {
    ADD_FAILURE() << "korvo refuses the file: " << refusal.reason;
    return out;
  }
  EXPECT_TRUE(playbackCreateChip(playback));
  playerStart(playback);
  out.resize((samples + blockSamples - 1) / blockSamples * blockSamples);
  for (size_t at = 0; at < out.size(); at += blockSamples)
    renderBlock(&playback, reinterpret_cast<uint8_t*>(out.data() + at), blockSamples * 2);
  playbackClose(playback);
  out.resize(samples);
  return out;
}
