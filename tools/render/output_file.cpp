// Temporary output files with rename on success, and the libsndfile writer.
#include "output_file.h"

#include <fcntl.h>
#include <limits.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <vector>

/*
** The path of the temporary file being written, for the signal handler: a
** fixed buffer, since the handler may only call async-signal-safe functions
** (unlink, signal, raise). One render writes one file at a time. A signal
** that was ignored when the program started (nohup, a background job) stays
** ignored.
*/
static char signalTempPath[PATH_MAX];
static const int guardedSignals[] = {SIGINT, SIGTERM, SIGHUP};
static void (*signalBefore[3])(int);

extern "C" void removeTempOnSignal(int signalNumber) {
  if (signalTempPath[0]) unlink(signalTempPath);
  std::signal(signalNumber, SIG_DFL);
  std::raise(signalNumber);
}

static void guardTemp(const std::string& tempPath) {
  if (tempPath.size() >= sizeof signalTempPath) return;
  std::memcpy(signalTempPath, tempPath.c_str(), tempPath.size() + 1);
  for (int i = 0; i < 3; ++i) {
    signalBefore[i] = std::signal(guardedSignals[i], removeTempOnSignal);
    if (signalBefore[i] == SIG_IGN) std::signal(guardedSignals[i], SIG_IGN);
  }
}

static void unguardTemp() {
  if (!signalTempPath[0]) return;
  for (int i = 0; i < 3; ++i) std::signal(guardedSignals[i], signalBefore[i]);
  signalTempPath[0] = 0;
}

static std::string quoted(const std::string& path) { return "\"" + path + "\""; }

bool pendingCreate(const std::string& path, PendingFile* file, std::string* error) {
  *file = PendingFile{};
  size_t slash = path.rfind('/');
  std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty()) {
    *error = "cannot write " + quoted(path) + ": it names a folder";
    return false;
  }
  std::string temp = folder + "." + name + ".XXXXXX";
  std::vector<char> buffer(temp.begin(), temp.end());
  buffer.push_back(0);
  int fd = mkstemp(buffer.data());
  if (fd < 0) {
    *error = "cannot write " + quoted(path) + ": " + std::strerror(errno);
    return false;
  }
  // mkstemp makes the file private; the finished file gets the usual mode.
  mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  file->path = path;
  file->tempPath = buffer.data();
  file->fd = fd;
  guardTemp(file->tempPath);
  return true;
}

bool pendingCommit(PendingFile* file, std::string* error) {
  int fd = file->fd;
  file->fd = -1;
  if (fd >= 0 && close(fd) != 0) {
    *error = "cannot write " + quoted(file->path) + ": " + std::strerror(errno);
    pendingDiscard(file);
    return false;
  }
  if (std::rename(file->tempPath.c_str(), file->path.c_str()) != 0) {
    *error = "cannot write " + quoted(file->path) + ": " + std::strerror(errno);
    pendingDiscard(file);
    return false;
  }
  file->tempPath.clear();
  unguardTemp();
  return true;
}

void pendingDiscard(PendingFile* file) {
  if (file->fd >= 0) close(file->fd);
  file->fd = -1;
  if (!file->tempPath.empty()) unlink(file->tempPath.c_str());
  file->tempPath.clear();
  unguardTemp();
}

bool writeAll(int fd, const uint8_t* bytes, size_t count, std::string* error) {
  while (count > 0) {
    ssize_t written = write(fd, bytes, count);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      *error = std::strerror(written < 0 ? errno : EIO);
      return false;
    }
    bytes += written;
    count -= static_cast<size_t>(written);
  }
  return true;
}

struct SoundFile {
  SNDFILE* handle = nullptr;
};

SoundFile* soundOpen(int fd, SoundFormat format, std::string* error) {
  SF_INFO info{};
  info.samplerate = 44100;
  info.channels = 1;
  switch (format) {
    case SoundFormat::wav: info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16; break;
    case SoundFormat::flac: info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16; break;
    case SoundFormat::raw: info.format = SF_FORMAT_RAW | SF_FORMAT_PCM_16 | SF_ENDIAN_LITTLE; break;
  }
  SNDFILE* handle = sf_open_fd(fd, SFM_WRITE, &info, SF_FALSE);
  if (!handle) {
    *error = sf_strerror(nullptr);
    return nullptr;
  }
  return new SoundFile{handle};
}

bool soundWrite(SoundFile* sound, const int16_t* samples, size_t count, std::string* error) {
  sf_count_t written = sf_write_short(sound->handle, samples, static_cast<sf_count_t>(count));
  if (written == static_cast<sf_count_t>(count)) return true;
  int code = errno;
  const char* reason = sf_strerror(sound->handle);
  *error = (reason && *reason && std::strcmp(reason, "No Error.") != 0) ? reason
           : std::strerror(code ? code : EIO);
  return false;
}

bool soundClose(SoundFile* sound, std::string* error) {
  int status = sf_close(sound->handle);
  delete sound;
  if (status != 0) {
    *error = sf_error_number(status);
    return false;
  }
  return true;
}
