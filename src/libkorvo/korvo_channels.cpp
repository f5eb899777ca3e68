// Channels on their own: the channel mask, the pans and the stereo width,
// each checked here and kept by the song engine, and the stereo and stems
// renders, two more outputs of the engine's one render loop.
#include "fmchip.h"
#include "korvo_song.h"

static_assert(KORVO_ALL_CHANNELS == fmAllChannels);
static_assert(KORVO_PAN_RIGHT == songPanHard && KORVO_PAN_LEFT == -songPanHard);
static_assert(KORVO_WIDTH_FULL == songWidthFull);

namespace {

bool isChannel(int channel) { return channel >= 0 && channel < KORVO_CHANNELS; }

}  // namespace

int korvo_set_channel_mask(korvo_song* song, unsigned mask) {
  if (song == nullptr || (mask & ~KORVO_ALL_CHANNELS) != 0) return KORVO_ERROR_ARGUMENT;
  songSetChannelMask(song->song, mask);
  return KORVO_OK;
}

int korvo_get_channel_mask(const korvo_song* song) {
  return song ? static_cast<int>(songChannelMask(song->song)) : KORVO_ERROR_ARGUMENT;
}

int korvo_set_pan(korvo_song* song, int channel, int pan) {
  if (song == nullptr || !isChannel(channel) || pan < KORVO_PAN_LEFT || pan > KORVO_PAN_RIGHT)
    return KORVO_ERROR_ARGUMENT;
  songSetPan(song->song, channel, pan);
  return KORVO_OK;
}

int korvo_get_pan(const korvo_song* song, int channel, int* pan) {
  if (song == nullptr || pan == nullptr || !isChannel(channel)) return KORVO_ERROR_ARGUMENT;
  *pan = songPan(song->song, channel);
  return KORVO_OK;
}

int korvo_set_stereo_width(korvo_song* song, int width) {
  if (song == nullptr || width < 0 || width > KORVO_WIDTH_FULL) return KORVO_ERROR_ARGUMENT;
  songSetStereoWidth(song->song, width);
  return KORVO_OK;
}

int korvo_get_stereo_width(const korvo_song* song) {
  return song ? songStereoWidth(song->song) : KORVO_ERROR_ARGUMENT;
}

size_t korvo_render_stereo(korvo_song* song, int16_t* frames, size_t count) {
  if (song == nullptr || frames == nullptr) return 0;
  return songRenderStereo(song->song, frames, count);
}

size_t korvo_render_stems(korvo_song* song, int32_t* stems, size_t count) {
  if (song == nullptr || stems == nullptr) return 0;
  return songRenderStems(song->song, stems, count);
}
