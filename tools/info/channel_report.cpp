// The channels that sound: the stems of one pass, looked at for any sample
// that is not 0; the pass ends early once all nine have sounded.
#include "channel_report.h"

#include <vector>

unsigned channelsSounding(korvo_song* song) {
  constexpr size_t block = 4096;
  std::vector<int32_t> stems(KORVO_CHANNELS * block);
  unsigned sounding = 0;
  korvo_seek(song, 0);
  while (sounding != KORVO_ALL_CHANNELS) {
    size_t got = korvo_render_stems(song, stems.data(), block);
    if (got == 0) break;
    for (size_t i = 0; i < KORVO_CHANNELS * got; ++i)
      if (stems[i] != 0) sounding |= 1u << (i % KORVO_CHANNELS);
  }
  korvo_seek(song, 0);
  return sounding;
}

std::string channelsText(unsigned sounding) {
  if (sounding == KORVO_ALL_CHANNELS) return "all nine sound";
  if (sounding == 0) return "none sounds";
  std::string heard, silent;
  for (int c = 0; c < KORVO_CHANNELS; ++c) {
    std::string& list = (sounding >> c) & 1 ? heard : silent;
    if (!list.empty()) list.push_back(' ');
    list.push_back(static_cast<char>('1' + c));
  }
  heard.append(heard.size() == 1 ? " sounds, " : " sound, ");
  heard.append(silent);
  heard.append(silent.size() == 1 ? " is silent" : " are silent");
  return heard;
}

nlohmann::json channelsJson(unsigned sounding) {
  nlohmann::json channels = nlohmann::json::array();
  for (int c = 0; c < KORVO_CHANNELS; ++c)
    if ((sounding >> c) & 1) channels.push_back(c + 1);
  return channels;
}
