// A song: one module image on one chip, the sequencer's ticks and the render
// clock that interleaves them with the chip's samples. Everything here works
// on the song it is given; the program's global operations are a thin layer
// over it (playback.cpp).
#include <cstddef>
#include <cstring>
#include <type_traits>

#include "fmchip.h"
#include "player_core.h"

static FmChip* songChip(const PlayerSong& song) {
  if (song.chip != nullptr) return song.chip;
  return song.tableChip != nullptr ? fmTableChip(*song.tableChip) : nullptr;
}

void songWriteRegister(PlayerSong& song, int reg, int value) {
  if (FmChip* chip = songChip(song)) {
    fmChipWritePort(chip, 0, reg & 0xFF);
    fmChipWritePort(chip, 1, value & 0xFF);
  }
  if (song.observer)
    song.observer(song.observerContext, static_cast<uint8_t>(reg), static_cast<uint8_t>(value));
}

static void songSinkWrite(void* context, uint8_t reg, uint8_t value) {
  songWriteRegister(*static_cast<PlayerSong*>(context), reg, value);
}

RegisterSink songSink(PlayerSong& song) { return RegisterSink{songSinkWrite, &song}; }

static void clearAllButPlaying(PlayerState& s) {
  static_assert(std::is_trivially_copyable_v<PlayerState> &&
                std::is_standard_layout_v<PlayerState>);
  auto* bytes = reinterpret_cast<unsigned char*>(&s);
  size_t at = offsetof(PlayerState, playing);
  std::memset(bytes, 0, at);
  std::memset(bytes + at + 1, 0, sizeof(PlayerState) - at - 1);
}

void songBegin(PlayerSong& song, const uint8_t* image, uint32_t length, HeaderText* description) {
  clearAllButPlaying(song.state);
  for (uint8_t& speed : song.state.slideSpeed) speed = 1;
  headerRead(song.state, image, length, &song.samplesPerTick, description);
  song.samplesSinceTick = 0;
  song.position = 0;
}

void songEnableWaveforms(PlayerSong& song) { songWriteRegister(song, 0x01, 0x20); }

bool songStart(PlayerSong& song, const uint8_t* image, uint32_t length) {
  if (!kobHasMagic(image, length)) return false;
  HeaderText description;
  songBegin(song, image, length, &description);
  songEnableWaveforms(song);
  return true;
}

void songTick(PlayerSong& song) { sequencerTick(song.state, songSink(song)); }

/*
** The tick comes before the sample at the same position, so its register
** writes are heard from that sample on. Between two ticks the chip renders
** the whole run in one call. The program's song ticks through its
** tickRoutine, which a test may replace; a song of its own has none.
*/
void songRender(PlayerSong& song, int16_t* buffer, int count, const SongMeter* meter) {
  FmChip* chip = songChip(song);
  for (int done = 0; done < count;) {
    if (song.samplesSinceTick >= song.samplesPerTick) {
      song.samplesSinceTick = 0;
      if (meter && meter->beforeTick) meter->beforeTick(meter->context, song.state, done);
      if (song.state.tickRoutine)
        song.state.tickRoutine();
      else
        songTick(song);
    }
    int run = song.samplesPerTick - song.samplesSinceTick;
    if (run > count - done) run = count - done;
    if (chip && meter)
      fmChipRenderMetered(chip, buffer + done, run, meter->peaks);
    else if (chip)
      fmChipRender(chip, buffer + done, run);
    done += run;
    song.samplesSinceTick += run;
    song.position += run;
  }
}
