// korvo-render's channel options read from the command line: the channel
// lists of --mute and --solo, the width of --stereo and the file-name
// pattern of --stems, each checked before anything is rendered.
#pragma once

#include <optional>
#include <string>
#include <vector>

// The channels a list names ("1,3,9": channels 1 to 9, comma-separated),
// as a mask of the library's channel bits (channel c is bit c - 1). An
// empty list, an empty entry or anything but a channel number gives the
// line that says so, naming `option`.
std::optional<std::string> channelListMask(const char* option, const std::string& list,
                                           unsigned* mask);

/*
** A pattern of --stems names one file for each channel: "%d" stands for
** the channel's number (1 to 9) and "%%" for a percent sign. It must hold
** exactly one "%d" and no other '%' (the pattern is never given to a
** printf: the number is put in its place here). stemPatternCheck gives the
** line that says what is wrong; stemFileName the name for a channel.
*/
std::optional<std::string> stemPatternCheck(const std::string& pattern);
std::string stemFileName(const std::string& pattern, int channel);

// The width --stereo asks for, 0 to 100.
std::optional<std::string> stereoWidthOf(const std::string& text, int* width);

// "--stereo" followed by a width ("--stereo 60") joined into one argument
// ("--stereo=60"), and a "--stereo" without one given the full width
// ("--stereo=100"): the width is optional, so the next argument is taken
// as the width only when it is a whole number (a file named "60" is
// "./60"). Up to "--" only.
std::vector<std::string> joinStereoWidth(int argc, char** argv);
