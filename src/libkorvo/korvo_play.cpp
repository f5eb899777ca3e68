// Playing a song: rendering, the repeat count and play-on, lengths,
// positions and seeks, each a call of the song engine.
#include "korvo_song.h"

// Guards the public playback calls: arguments are checked here, and only then does the engine's
// song, which holds the playback state, see them. The asserts stop the build when a public
// constant and the engine's differ, as samples and sizes cross this border unconverted.
static_assert(KORVO_SAMPLE_RATE == songSampleRate);
static_assert(KORVO_LENGTH_LIMIT_SAMPLES == songSearchLimitSamples);
static_assert(KORVO_MAX_FILE_BYTES == songMaxFileBytes);

size_t korvo_render(korvo_song* song, int16_t* buffer, size_t count) {
  if (song == nullptr || buffer == nullptr) return 0;
  return songRender(song->song, buffer, count);
}

// -1 is the only negative count let through; -2 is refused and leaves the count in force.
int korvo_set_repeat(korvo_song* song, int repeat) {
  if (song == nullptr || repeat < -1) return KORVO_ERROR_ARGUMENT;
  songSetRepeat(song->song, repeat);
  return KORVO_OK;
}

int korvo_get_repeat(const korvo_song* song) { return song ? songRepeat(song->song) : 0; }

int korvo_set_play_on(korvo_song* song, int play_on) {
  if (song == nullptr) return KORVO_ERROR_ARGUMENT;
  songSetPlayOn(song->song, play_on != 0);
  return KORVO_OK;
}

// A null song gives -1, since 0 is a real position.
int64_t korvo_duration(const korvo_song* song) { return song ? songEnd(song->song) : -1; }
int64_t korvo_loop_start(const korvo_song* song) { return song ? songLoopStart(song->song) : -1; }
int64_t korvo_position(const korvo_song* song) { return song ? songPosition(song->song) : -1; }

int korvo_seek(korvo_song* song, int64_t position) {
  if (song == nullptr || position < 0) return KORVO_ERROR_ARGUMENT;
  songSeek(song->song, position);
  return KORVO_OK;
}
