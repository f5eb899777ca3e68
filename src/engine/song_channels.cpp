// The listener's channel settings of a song: which channels are heard, each
// channel's pan and the stereo width, and the chip's stereo gains made from
// them; the default spread a song opens with.
#include <algorithm>

#include "song_record.h"

namespace {

// The chip's pan of one channel: the pan scaled by the width, rounded to
// the nearest (as half away from 0, though no product is a half).
// |pan * width * fmPanHard| is at most 2,560,000.
int chipPan(int pan, int width) {
  constexpr int whole = songPanHard * songWidthFull;
  const int scaled = pan * width * fmPanHard;
  return scaled >= 0 ? (scaled + whole / 2) / whole : -((-scaled + whole / 2) / whole);
}

void makeGains(SongChannels& channels) {
  int pans[kobChannelCount];
  for (int c = 0; c < kobChannelCount; ++c) pans[c] = chipPan(channels.pans[c], channels.width);
  channels.gains = fmStereoGains(pans, channels.mask);
}

constexpr int spread = 40;      // a melodic channel's distance from the centre
constexpr int drumSpread = 15;  // the hi-hat and snare left, tom-tom and cymbal right

}  // namespace

void songDefaultPans(const Song* song, int pans[kobChannelCount]) {
  for (int c = 0; c < kobChannelCount; ++c) pans[c] = c % 2 == 0 ? -spread : spread;
  pans[kobChannelCount - 1] = 0;
  const VgmLog* log = songLog(song);
  if (log != nullptr && log->stats.rhythmUsed) {
    pans[6] = 0;
    pans[7] = -drumSpread;
    pans[8] = drumSpread;
  }
}

void channelsBegin(Song& song) {
  SongChannels& channels = song.channels;
  channels = SongChannels{};
  songDefaultPans(&song, channels.pans);
  makeGains(channels);
}

void songSetChannelMask(Song* song, unsigned mask) {
  song->channels.mask = mask & fmAllChannels;
  makeGains(song->channels);
}

unsigned songChannelMask(const Song* song) { return song->channels.mask; }

void songSetPan(Song* song, int channel, int pan) {
  if (channel < 0 || channel >= kobChannelCount) return;
  song->channels.pans[channel] = std::clamp(pan, -songPanHard, songPanHard);
  makeGains(song->channels);
}

int songPan(const Song* song, int channel) {
  return channel >= 0 && channel < kobChannelCount ? song->channels.pans[channel] : 0;
}

void songSetStereoWidth(Song* song, int width) {
  song->channels.width = std::clamp(width, 0, songWidthFull);
  makeGains(song->channels);
}

int songStereoWidth(const Song* song) { return song->channels.width; }
