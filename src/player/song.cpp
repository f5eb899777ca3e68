// A song: one module image on one chip, the sequencer's ticks and the render
// clock that interleaves them with the chip's samples. Everything here works
// on the song it is given; the program's global operations are a thin layer
// over it (playback.cpp).
#include "fmchip.h"
#include "player_core.h"

static FmChip* songChip(const PlayerSong& song) {
  if (song.chip != nullptr) return song.chip;
  return song.tableChip != nullptr ? fmTableChip(*song.tableChip) : nullptr;
}

void playerSongWrite(PlayerSong& song, int reg, int value) {
  if (FmChip* chip = songChip(song)) {
    fmChipWritePort(chip, 0, reg & 0xFF);
    fmChipWritePort(chip, 1, value & 0xFF);
  }
  if (song.observer)
    song.observer(song.observerContext, static_cast<uint8_t>(reg), static_cast<uint8_t>(value));
}

static void songSinkWrite(void* context, uint8_t reg, uint8_t value) {
  playerSongWrite(*static_cast<PlayerSong*>(context), reg, value);
}

RegisterSink playerSongSink(PlayerSong& song) { return RegisterSink{songSinkWrite, &song}; }

void playerSongBegin(PlayerSong& song, const uint8_t* image, uint32_t length,
                     HeaderText* description) {
  sequencerStart(song.state, image, length, &song.samplesPerTick, description);
  song.samplesSinceTick = 0;
  song.position = 0;
}

void playerSongWaveformsOn(PlayerSong& song) { sequencerWaveformsOn(playerSongSink(song)); }

bool playerSongStart(PlayerSong& song, const uint8_t* image, uint32_t length) {
  if (!kobHasMagic(image, length)) return false;
  HeaderText description;
  playerSongBegin(song, image, length, &description);
  playerSongWaveformsOn(song);
  return true;
}

void playerSongTick(PlayerSong& song) { sequencerTick(song.state, playerSongSink(song)); }

/*
** The tick comes before the sample at the same position, so its register
** writes are heard from that sample on. Between two ticks the chip renders
** the whole run in one call. The program's song ticks through its
** tickRoutine, which a test may replace; a song of its own has none.
*/
void playerSongRender(PlayerSong& song, int16_t* buffer, int count, const PlayerSongMeter* meter) {
  FmChip* chip = songChip(song);
  for (int done = 0; done < count;) {
    if (song.samplesSinceTick >= song.samplesPerTick) {
      song.samplesSinceTick = 0;
      if (meter && meter->beforeTick) meter->beforeTick(meter->context, song.state, done);
      if (song.state.tickRoutine)
        song.state.tickRoutine();
      else
        playerSongTick(song);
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
