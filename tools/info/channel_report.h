// Which of a song's channels sound, for korvo-info's reports: found by
// playing the song once through with every channel apart.
#pragma once

#include <korvo.h>

#include <nlohmann/json.hpp>
#include <string>

// The channels (the library's bits: channel c is bit c - 1) whose sound is
// not silent somewhere in one pass of the song, from its start; the song is
// left at its start.
unsigned channelsSounding(korvo_song* song);

// "1 2 3 5 sound, 4 6 7 8 9 are silent"; "all nine sound"; "none sounds".
std::string channelsText(unsigned sounding);
// The numbers of the channels that sound, 1 to 9, rising.
nlohmann::json channelsJson(unsigned sounding);
