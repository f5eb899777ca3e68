// The korvo program for a VGM log. The log and its song are module-level
// because the render callback takes no context: they are set up before the
// wave output opens and left alone by the main thread until it has closed.
#include "log_playback.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "driver.h"
#include "engine.h"
#include "fmchip.h"
#include "platform.h"
#include "player.h"
#include "vgm.h"
#include "waveout.h"

namespace {

constexpr int exitPlayed = 0;
constexpr int exitFailed = 1;
constexpr int logBlockSamples = 2048;

VgmLog playingLog;
Song* logSong = nullptr;
int16_t logBlock[logBlockSamples];

int refuse(const char* message, int status) {
  std::printf("%s", message);
  consoleKeyWait();
  return status;
}

// The RenderCallback: a block of the log, of which byteCount bytes (at most
// the block) are copied out.
void renderLogBlock(void*, uint8_t* destination, int32_t byteCount) {
  songRender(logSong, logBlock, logBlockSamples);
  int32_t bytes = byteCount < 0 ? 0 : std::min<int32_t>(byteCount, logBlockSamples * 2);
  if (bytes > 0) std::memcpy(destination, logBlock, static_cast<size_t>(bytes));
}

}  // namespace

int korvoPlayLog(const char* path) {
  std::string error;
  if (!vgmLoadFile(path, &playingLog, &error)) {
    std::printf("%s\n", error.c_str());
    return refuse("Invalid VGM file\n    Press any key!\n", exitFailed);
  }
  for (const std::string& warning : playingLog.warnings)
    std::printf("Note: %s\n", playerShownText(warning).c_str());
  if (playingLog.hasTags && !playingLog.tags[vgmTitle].empty())
    std::printf("%s\n", playerShownText(playingLog.tags[vgmTitle]).c_str());

  std::printf("Now playing, press any key to exit!\n");
  if (fmCreateChips(1, static_cast<int>(playingLog.clock), outputSampleRate) != 0) {
    playingLog = VgmLog{};
    return refuse("Not enough memory for the FM chip\n    Press any key!\n", exitFailed);
  }
  // The log loops forever and its chip plays on after its last write; the
  // audio thread allocates nothing, so no checkpoints are kept.
  SongRefusal refusal;
  logSong = songOpen(playingLog.bytes.data(), playingLog.bytes.size(), &refusal);
  if (logSong == nullptr) {
    fmDestroyChips();
    playingLog = VgmLog{};
    return refuse("Not enough memory for the FM chip\n    Press any key!\n", exitFailed);
  }
  songSetRepeat(logSong, -1);
  songSetPlayOn(logSong, true);
  songKeepCheckpoints(logSong, false);
  songUseChip(logSong, fmTableChip(0));
  int status = exitPlayed;
  WaveStream stream;
  waveSetReporter(stream, [](const char* message) { std::printf("%s", message); });
  if (waveOpen(stream, renderLogBlock, nullptr)) {
    // The wait sleeps until a key (the end of the input only wakes it).
    while (!consoleKeyPollFor(-1)) {
    }
    waveClose(stream);
  } else {
    status = refuse("Audio open ERROR", exitFailed);
  }
  songClose(logSong);
  logSong = nullptr;
  fmDestroyChips();
  playingLog = VgmLog{};
  return status;
}
