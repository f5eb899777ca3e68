// Running the tools from their tests, and reading their sound files back.
#include "tool_run.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

// Drains both pipes together, so that a child that fills one of them is
// never left blocked.
static void drain(int outFd, int errFd, std::string* out, std::string* err) {
  // With standard output going to a file, outFd is -1: poll skips a negative descriptor, and
  // `open` starts at 1 instead of 2.
  struct pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
  std::string* sinks[2] = {out, err};
  int open = (outFd >= 0) + (errFd >= 0);
  char buffer[65536];
  while (open > 0) {
    if (poll(fds, 2, -1) < 0) break;
    for (int i = 0; i < 2; ++i) {
      // A writer that closes its end with nothing left to read may raise POLLHUP alone, so it has
      // to lead to a read too; that read returns 0 and ends the stream.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(got));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
}

ToolResult runTool(const std::string& program, const std::vector<std::string>& args,
                   const std::string& stdoutPath, const std::string& folder) {
  int outPipe[2] = {-1, -1}, errPipe[2] = {-1, -1};
  int outFile = -1;
  // Close-on-exec keeps these descriptors from leaking into a started program. A stray copy of a
  // write end would hold the pipe open and keep the end of file from arriving.
  if (pipe2(errPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  if (stdoutPath.empty()) {
    if (pipe2(outPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  } else {
    outFile = open(stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (outFile < 0) throw std::runtime_error("cannot write " + stdoutPath);
  }
  support::ChildSpec spec;
  spec.args = {program};
  spec.args.insert(spec.args.end(), args.begin(), args.end());
  spec.out = stdoutPath.empty() ? outPipe[1] : outFile;
  spec.err = errPipe[1];
  spec.folder = folder;
  std::string error;
  pid_t pid = support::spawnChild(spec, &error);
  // The parent's write ends must be closed before draining. While one stays open here, read never
  // reports the end of file and drain waits forever, even after the child is gone.
  for (int fd : {outPipe[1], errPipe[1], outFile})
    if (fd >= 0) close(fd);
  if (pid < 0) {
    if (outPipe[0] >= 0) close(outPipe[0]);
    close(errPipe[0]);
    throw std::runtime_error(error);
  }
  ToolResult result;
  // Draining comes before waiting: a child blocked on a full pipe could not exit, and waitChild
  // would not return.
  drain(outPipe[0], errPipe[0], &result.out, &result.err);
  result.status = support::waitChild(pid);
  return result;
}

int startTool(const std::string& program, const std::vector<std::string>& args) {
  support::ChildSpec spec;
  spec.args = {program};
  spec.args.insert(spec.args.end(), args.begin(), args.end());
  std::string error;
  pid_t pid = support::spawnChild(spec, &error);
  if (pid < 0) throw std::runtime_error(error);
  return pid;
}

int waitTool(int pid) { return support::waitChild(pid); }

std::vector<int16_t> readSound(const std::string& path, int* rate, int* channels) {
  SF_INFO info{};
  SNDFILE* sound = sf_open(path.c_str(), SFM_READ, &info);
  if (!sound) throw std::runtime_error("cannot open sound " + path);
  std::vector<int16_t> samples(static_cast<size_t>(info.frames * info.channels));
  // Counted in single samples, not frames: 100 stereo frames make 200 values, interleaved.
  sf_count_t got = sf_read_short(sound, samples.data(), static_cast<sf_count_t>(samples.size()));
  sf_close(sound);
  samples.resize(static_cast<size_t>(got));
  if (rate) *rate = info.samplerate;
  if (channels) *channels = info.channels;
  return samples;
}

void expectRefusal(const ToolResult& r, int status, const std::string& program,
                   const std::string& says) {
  EXPECT_EQ(r.status, status);
  // Exactly one newline, so a message without its line end fails as well as one of two lines.
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  // rfind from position 0 can match only at the very start, which makes this a prefix test.
  EXPECT_EQ(r.err.rfind(program + ": ", 0), 0u) << r.err;
  EXPECT_NE(r.err.find(says), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
}
