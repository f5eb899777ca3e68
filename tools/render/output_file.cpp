// Temporary output files with rename on success, raw samples, and the
// libsndfile writer over the program's own descriptor calls.
#include "output_file.h"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

#include "interrupt.h"
#include "toolkit.h"

static std::string shownPath(const std::string& path) { return "\"" + toolShownText(path) + "\""; }

static std::string folderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

/*
** The file that OUTPUT names, which the finished file is renamed onto. A
** symbolic link is followed to the file it ends at (through links to links,
** at most 40 as the system follows), so that the link stays a link and the
** file it names is the one written, as the shell's ">" writes it. A link is
** followed only as Linux follows one for the user (fs.protected_symlinks):
** not one in a shared folder with the sticky bit (/tmp) that neither the
** user nor the folder's owner made, as writing through it would let its
** maker choose which of the user's files is replaced. What is there at the
** end must be a regular file or nothing: a folder, a device or a pipe would
** be replaced by the rename. `mode` is the existing file's permissions, or
** -1 when there is none.
*/
static bool outputTarget(const std::string& path, std::string* target, int* mode,
                         std::string* error) {
  std::string at = path;
  for (int links = 0;; ++links) {
    struct stat info;
    if (lstat(at.c_str(), &info) != 0) {
      if (errno != ENOENT) break;
      *target = at;
      *mode = -1;
      return true;
    }
    if (S_ISREG(info.st_mode)) {
      *target = at;
      *mode = static_cast<int>(info.st_mode & 07777);
      return true;
    }
    if (!S_ISLNK(info.st_mode)) {
      *error = "cannot write " + shownPath(path) + ": " +
               (S_ISDIR(info.st_mode) ? "it is a folder" : "it is not a regular file");
      return false;
    }
    std::string folder = folderOf(at);
    struct stat shared;
    if (stat(folder.empty() ? "." : folder.c_str(), &shared) == 0 &&
        (shared.st_mode & (S_ISVTX | S_IWOTH)) == (S_ISVTX | S_IWOTH) && info.st_uid != geteuid() &&
        info.st_uid != shared.st_uid) {
      *error = "cannot write " + shownPath(path) +
               ": it is a symbolic link in a shared folder, made by another user";
      return false;
    }
    if (links == 40) {
      errno = ELOOP;
      break;
    }
    char named[PATH_MAX];
    ssize_t length = readlink(at.c_str(), named, sizeof named);
    if (length < 0) break;
    if (length == 0 || static_cast<size_t>(length) == sizeof named) {
      errno = ENAMETOOLONG;
      break;
    }
    std::string next(named, static_cast<size_t>(length));
    at = next[0] == '/' ? next : folder + next;
  }
  *error = "cannot write " + shownPath(path) + ": " + std::strerror(errno);
  return false;
}

bool pendingCreate(const std::string& path, PendingFile* file, std::string* error) {
  *file = PendingFile{};
  std::string target;
  int mode = -1;
  if (!outputTarget(path, &target, &mode, error)) return false;
  std::string folder = folderOf(target);
  std::string name = target.substr(folder.size());
  if (name.empty()) {
    *error = "cannot write " + shownPath(path) + ": it names a folder";
    return false;
  }
  std::string temp = folder + "." + name + ".XXXXXX";
  std::vector<char> buffer(temp.begin(), temp.end());
  buffer.push_back(0);
  int fd = mkstemp(buffer.data());
  if (fd < 0) {
    *error = "cannot write " + shownPath(path) + ": " + std::strerror(errno);
    return false;
  }
  // mkstemp makes the file private; the finished file keeps the permissions
  // of the one it replaces, or gets the usual ones.
  if (mode < 0) {
    mode_t mask = umask(0);
    umask(mask);
    mode = static_cast<int>(0666 & ~mask);
  }
  fchmod(fd, static_cast<mode_t>(mode));
  file->path = path;
  file->target = target;
  file->tempPath = buffer.data();
  file->fd = fd;
  file->guard = interruptGuardFile(file->tempPath);
  return true;
}

bool pendingCommit(PendingFile* file, std::string* error) {
  int fd = file->fd;
  file->fd = -1;
  if (fd >= 0 && close(fd) != 0) {
    *error = "cannot write " + shownPath(file->path) + ": " + std::strerror(errno);
    pendingDiscard(file);
    return false;
  }
  if (std::rename(file->tempPath.c_str(), file->target.c_str()) != 0) {
    *error = "cannot write " + shownPath(file->path) + ": " + std::strerror(errno);
    pendingDiscard(file);
    return false;
  }
  file->tempPath.clear();
  interruptForgetFile(file->guard);
  file->guard = -1;
  return true;
}

void pendingDiscard(PendingFile* file) {
  if (file->fd >= 0) close(file->fd);
  file->fd = -1;
  interruptForgetFile(file->guard);
  file->guard = -1;
  if (!file->tempPath.empty()) unlink(file->tempPath.c_str());
  file->tempPath.clear();
}

int writeAll(int fd, const uint8_t* bytes, size_t count) {
  while (count > 0) {
    ssize_t written = write(fd, bytes, count);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return written < 0 ? errno : EIO;
    bytes += written;
    count -= static_cast<size_t>(written);
  }
  return 0;
}

int writeRawSamples(int fd, const int16_t* samples, size_t count) {
  uint8_t bytes[8192];
  while (count > 0) {
    size_t run = count < sizeof bytes / 2 ? count : sizeof bytes / 2;
    for (size_t i = 0; i < run; ++i) {
      auto value = static_cast<uint16_t>(samples[i]);
      bytes[2 * i] = static_cast<uint8_t>(value & 0xFF);
      bytes[2 * i + 1] = static_cast<uint8_t>(value >> 8);
    }
    if (int code = writeAll(fd, bytes, 2 * run)) return code;
    samples += run;
    count -= run;
  }
  return 0;
}

/*
** libsndfile reaches the file through these calls rather than through the
** descriptor itself, so that a failure keeps its errno value: the reason
** shown is the system's, in the program's words, not the library's
** "System error : ..." text.
*/
struct SoundFile {
  SNDFILE* handle = nullptr;
  int fd = -1;
  int failure = 0;  // errno of the first failed call, 0 while all went well
};

namespace {

SoundFile& soundOf(void* user) { return *static_cast<SoundFile*>(user); }

void noteFailure(SoundFile& sound, int code) {
  if (!sound.failure) sound.failure = code ? code : EIO;
}

sf_count_t ioLength(void* user) {
  struct stat info;
  if (fstat(soundOf(user).fd, &info) != 0) {
    noteFailure(soundOf(user), errno);
    return -1;
  }
  return info.st_size;
}

sf_count_t ioSeek(sf_count_t offset, int whence, void* user) {
  off_t at = lseek(soundOf(user).fd, static_cast<off_t>(offset), whence);
  if (at < 0) noteFailure(soundOf(user), errno);
  return at;
}

sf_count_t ioRead(void* buffer, sf_count_t count, void* user) {
  ssize_t got = read(soundOf(user).fd, buffer, static_cast<size_t>(count));
  if (got < 0) {
    noteFailure(soundOf(user), errno);
    return 0;
  }
  return got;
}

sf_count_t ioWrite(const void* buffer, sf_count_t count, void* user) {
  int code =
      writeAll(soundOf(user).fd, static_cast<const uint8_t*>(buffer), static_cast<size_t>(count));
  if (code) {
    noteFailure(soundOf(user), code);
    return 0;
  }
  return count;
}

sf_count_t ioTell(void* user) { return lseek(soundOf(user).fd, 0, SEEK_CUR); }

const SF_VIRTUAL_IO fileCalls = {ioLength, ioSeek, ioRead, ioWrite, ioTell};

// The reason for a failure: the system's when a call failed, else the
// library's own (a format it cannot write, which the program never asks
// for).
std::string reasonOf(const SoundFile& sound, const char* library) {
  if (sound.failure) return std::strerror(sound.failure);
  return std::string("the sound file library failed: ") + (library ? library : "no reason given");
}

}  // namespace

SoundFile* soundOpen(int fd, SoundFormat format, std::string* error, int channels) {
  SF_INFO info{};
  info.samplerate = 44100;
  info.channels = channels;
  info.format = format == SoundFormat::wav ? SF_FORMAT_WAV | SF_FORMAT_PCM_16
                                           : SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
  auto* sound = new SoundFile{nullptr, fd, 0};
  // The library takes its calls by a pointer that is not const, and copies them.
  SF_VIRTUAL_IO calls = fileCalls;
  sound->handle = sf_open_virtual(&calls, SFM_WRITE, &info, sound);
  if (!sound->handle) {
    *error = reasonOf(*sound, sf_strerror(nullptr));
    delete sound;
    return nullptr;
  }
  return sound;
}

bool soundWrite(SoundFile* sound, const int16_t* samples, size_t count, std::string* error) {
  sf_count_t written = sf_write_short(sound->handle, samples, static_cast<sf_count_t>(count));
  if (written == static_cast<sf_count_t>(count) && !sound->failure) return true;
  *error = reasonOf(*sound, sf_strerror(sound->handle));
  return false;
}

bool soundClose(SoundFile* sound, std::string* error) {
  int status = sf_close(sound->handle);
  bool ok = status == 0 && !sound->failure;
  if (!ok) *error = reasonOf(*sound, sf_error_number(status));
  delete sound;
  return ok;
}
