// The korvo program's playback of a VGM register log: the log read and
// checked, the chip at the log's clock, then the log's commands on the audio
// callback, looping forever, until a key is pressed.
#pragma once

// Plays the log at `path`; returns the exit status (0 played, 1 a bad file
// or device). Messages and the wait for a key follow the module path's.
int korvoPlayLog(const char* path);
