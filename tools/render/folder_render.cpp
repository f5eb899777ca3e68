// The folder render: a shared counter hands out the files, each thread
// renders the ones it takes exactly as a render of one file does, and
// what they say comes out in the order of the inputs.
#include "folder_render.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <system_error>
#include <thread>

#include "interrupt.h"
#include "output_file.h"
#include "toolkit.h"

int folderDefaultJobs() {
  cpu_set_t cores;
  if (sched_getaffinity(0, sizeof cores, &cores) == 0 && CPU_COUNT(&cores) > 0)
    return CPU_COUNT(&cores);
  unsigned count = std::thread::hardware_concurrency();
  return count > 0 ? static_cast<int>(count) : 1;
}

std::string folderOutputName(const std::string& folder, const std::string& input, OutputKind kind) {
  size_t slash = input.rfind('/');
  std::string name = slash == std::string::npos ? input : input.substr(slash + 1);
  size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) name.erase(dot);
  const char* extension = kind == OutputKind::wav    ? ".wav"
                          : kind == OutputKind::flac ? ".flac"
                          : kind == OutputKind::raw  ? ".raw"
                                                     : ".vgm";
  std::string base = folder;
  if (!base.empty() && base.back() != '/') base += '/';
  return base + name + extension;
}

namespace {

/*
** What the threads share: the next file to take, the totals, and each
** file's lines. The lines go out in the order of the inputs, whichever
** thread renders a file and whenever it ends: a file's lines are written
** once it and every file before it are done (`written` counts those).
*/
struct Shared {
  explicit Shared(size_t files) : lines(files), done(files, false) {}
  std::atomic<size_t> next{0};
  std::atomic<int> failed{0};
  std::atomic<int64_t> samples{0};
  std::mutex lock;
  std::vector<std::string> lines;
  std::vector<bool> done;
  size_t written = 0;
};

void fileDone(Shared& shared, size_t index) {
  std::lock_guard<std::mutex> hold(shared.lock);
  shared.done[index] = true;
  for (; shared.written < shared.done.size() && shared.done[shared.written]; ++shared.written) {
    std::string& lines = shared.lines[shared.written];
    std::fputs(lines.c_str(), stderr);
    lines.clear();
  }
}

void renderTaken(const RenderJob& job, const std::vector<std::string>& inputs,
                 const std::string& folder, OutputKind kind, Shared& shared) {
  for (;;) {
    if (interruptPending()) return;
    size_t index = shared.next.fetch_add(1);
    if (index >= inputs.size()) return;
    const std::string& input = inputs[index];
    int64_t samples = 0;
    RenderReport report(input, &shared.lines[index]);
    if (renderFile(job, input, folderOutputName(folder, input, kind), kind, -1, report, &samples) ==
        0)
      shared.samples += samples;
    else
      ++shared.failed;
    fileDone(shared, index);
  }
}

}  // namespace

int renderFolder(const RenderJob& job, const std::vector<std::string>& inputs,
                 const std::string& folder, OutputKind kind, int jobs, int summaryFd) {
  auto start = std::chrono::steady_clock::now();
  RenderJob quiet = job;
  quiet.showProgress = false;
  interruptDefer();
  Shared shared(inputs.size());
  {
    std::vector<std::jthread> threads;
    int count = std::min<int>(jobs, static_cast<int>(inputs.size()));
    // A thread the system cannot start leaves its share to the others.
    try {
      for (int t = 1; t < count; ++t)
        threads.emplace_back([&] { renderTaken(quiet, inputs, folder, kind, shared); });
    } catch (const std::system_error&) {
    }
    renderTaken(quiet, inputs, folder, kind, shared);
  }  // every thread joined here
  interruptEndIfPending();
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const int failed = shared.failed.load();
  const std::string files = countOf(static_cast<int64_t>(inputs.size()), "file", "files");
  const std::string failures = failed ? " (" + std::to_string(failed) + " failed)" : "";
  char line[256];
  int length =
      std::snprintf(line, sizeof line, "korvo-render: %s%s, %s of music in %.2f s\n", files.c_str(),
                    failures.c_str(), formatTime(shared.samples.load()).c_str(), seconds);
  if (length > 0)
    writeAll(summaryFd, reinterpret_cast<const uint8_t*>(line),
             std::min<size_t>(static_cast<size_t>(length), sizeof line - 1));
  return failed ? toolExitFailure : 0;
}
