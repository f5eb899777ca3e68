// Output files of korvo-render. A file is written under a temporary name in
// the folder of its final name and renamed into place only once it is
// complete, so that a failed or interrupted render leaves nothing behind.
// An output that is a symbolic link is written through: the file it names
// is replaced, and the link stays.
// Sample files are written through libsndfile; every failure is reported
// with the system's reason for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct PendingFile {
  std::string path;      // the output's name, as the user gave it
  std::string target;    // the file it names (through links), renamed onto when complete
  std::string tempPath;  // where it is written until then, beside `target`
  int fd = -1;
  int guard = -1;  // its slot in the interrupt handler's list
};

// Creates the temporary file; refuses an output that is neither a regular
// file nor a new name once links are followed, and a link it may not follow.
// Until pendingCommit or pendingDiscard, an interrupt or termination signal
// removes it before the program ends.
bool pendingCreate(const std::string& path, PendingFile* file, std::string* error);
// Closes the file and renames it to its final name; on failure it is removed.
bool pendingCommit(PendingFile* file, std::string* error);
// Closes and removes the temporary file. Safe to call more than once.
void pendingDiscard(PendingFile* file);

// Writes all of `bytes` to a descriptor; returns 0, or the errno value of
// the write that failed.
int writeAll(int fd, const uint8_t* bytes, size_t count);
// Writes samples as 16-bit little-endian bytes; returns as writeAll.
int writeRawSamples(int fd, const int16_t* samples, size_t count);

enum class SoundFormat { wav, flac };

// 16-bit samples at 44100 Hz, mono or stereo (`channels` values a frame,
// interleaved), in one of the sound formats, on an open descriptor of a
// file that can seek, which stays open after soundClose. A failure's
// `error` is the reason alone ("No space left on device").
struct SoundFile;
SoundFile* soundOpen(int fd, SoundFormat format, std::string* error, int channels = 1);
bool soundWrite(SoundFile* sound, const int16_t* samples, size_t count, std::string* error);
// Finishes the file (a WAV header's sizes, a FLAC stream's end) and frees
// the writer, also when it fails.
bool soundClose(SoundFile* sound, std::string* error);
