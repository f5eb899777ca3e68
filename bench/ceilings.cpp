// The ceilings of hostile input, measured through the library's API: for
// each file built here (every one at most 16 MiB, each the worst of its
// kind), the time and the memory an open takes, and the slowest render call
// per second of output; then a looping song rendered forever for an hour of
// output, with the memory it holds. Each case runs in a child process of its
// own, so that its peak memory is its own. Run by scripts/ceilings.sh:
//   ceilings            the table of figures
//   ceilings forever S  renders S seconds of a looping song at repeat -1
//                       and prints the peak memory (for a test under ulimit)
//   ceilings case N     measures case N alone, in this process (to profile)
//   ceilings write N F  writes case N's file to F (to try it on the programs)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <ctime>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "kobbuild.h"
#include "korvo.h"
#include "vgm_writer.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr size_t maxBytes = KORVO_MAX_FILE_BYTES;

// A log of the tone's writes, then `commands` (their waits summing to
// `samples`), then the end.
Bytes vgmLog(const Bytes& commands, uint32_t samples) {
  TestVgm v;
  v.writes({{0x20, 0x21},
            {0x23, 0x21},
            {0x40, 0x10},
            {0x60, 0xF4},
            {0x63, 0xF4},
            {0x80, 0x46},
            {0x83, 0x46},
            {0xA0, 0x80},
            {0xB0, 0x31}});
  v.commands.insert(v.commands.end(), commands.begin(), commands.end());
  v.totalSamples = samples;
  return v.end().bytes();
}

Bytes logWithDataBlock() {
  uint32_t size = static_cast<uint32_t>(maxBytes - 0x100 - 27 - 7 - 3 - 1);
  Bytes c(7 + size_t{size} + 3, 0x5A);  // the block's bytes: anything
  c[0] = 0x67, c[1] = 0x66, c[2] = 0x00;
  TestVgm::put(c, 3, size);
  c[c.size() - 3] = 0x61, c[c.size() - 2] = 0xFF, c[c.size() - 1] = 0xFF;
  return vgmLog(c, 0xFFFF);
}

// Commands to the limit: writes and the shortest waits, one after another.
Bytes logOfCommands() {
  Bytes c;
  uint32_t samples = 0;
  for (; c.size() + 0x100 + 40 < maxBytes; ++samples) c.insert(c.end(), {0x5A, 0xB0, 0x31, 0x70});
  return vgmLog(c, samples);
}

// A gzip stream that inflates to a gigabyte: a log's head, then zeros.
Bytes gzipBomb() {
  z_stream s{};
  deflateInit2(&s, 9, Z_DEFLATED, 16 + MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
  Bytes out;
  Bytes head = vgmLog({}, 0);
  Bytes zeros(1 << 20, 0);
  uint8_t chunk[1 << 16];
  for (int i = 0; i <= 1024; ++i) {
    const Bytes& in = i == 0 ? head : zeros;
    s.next_in = const_cast<Bytef*>(in.data());
    s.avail_in = static_cast<uInt>(in.size());
    int flush = i == 1024 ? Z_FINISH : Z_NO_FLUSH;
    do {
      s.next_out = chunk;
      s.avail_out = sizeof chunk;
      deflate(&s, flush);
      out.insert(out.end(), chunk, chunk + (sizeof chunk - s.avail_out));
    } while (s.avail_out == 0);
  }
  deflateEnd(&s);
  return out;
}

KobInstrument instrument(uint8_t number) {
  return KobInstrument{number, {0x21, 0x31, 0x10, 0x1A, 0xF2, 0xF4, 0x35, 0x45, 0x0A, 0x01, 0x02}};
}

// 128 orders of different patterns, every line of each holding an event
// on every channel, with effects that move every tick (vibrato, slides)
// as far as the 64 KiB that pattern offsets reach holds them.
KobModule largestPatterns() {
  KobModule m;
  m.flags = 0x01;
  for (uint8_t n = 1; n <= 31; ++n) m.instruments.push_back(instrument(n));
  for (uint8_t order = 0; order < 128; ++order) m.orders.push_back(order);
  for (int p = 0; p < 128; ++p) {
    KobPattern pattern;
    for (uint8_t line = 0; line < 64; ++line) {
      KobLine l{line, {}};
      for (uint8_t ch = 0; ch < 9; ++ch)
        l.events.push_back({ch, static_cast<uint8_t>(1 + (line + ch) % 12), 4,
                            static_cast<uint8_t>(1 + ch), static_cast<uint8_t>(1 + (ch % 12)), 5});
      pattern.lines.push_back(l);
    }
    m.patterns.push_back(pattern);
  }
  return m;
}

// Fits a module's patterns within the first 64 KiB (the offset table's
// reach) by sharing: later patterns point at the ones that fit.
Bytes largestPatternsModule() {
  KobModule m = largestPatterns();
  Bytes one = kobBuild(m);
  while (one.size() > 65536 && m.patterns.size() > 1) {
    m.patterns.pop_back();
    one = kobBuild(m);
  }
  for (uint8_t& order : m.orders) order = static_cast<uint8_t>(order % m.patterns.size());
  Bytes b = kobBuild(m);
  b.resize(maxBytes, 0);
  return b;
}

// A song that never comes back to a line within an hour: every line sets
// the slowest speed, so that 128 orders of 64 lines last longer than the
// search's limit.
Bytes neverComesBack() {
  KobModule m;
  m.flags = 0x7F;
  m.instruments = {instrument(1)};
  for (uint8_t order = 0; order < 128; ++order) m.orders.push_back(order);
  for (int p = 0; p < 128; ++p) {
    KobPattern pattern;
    for (uint8_t line = 0; line < 64; ++line)
      pattern.lines.push_back({line, {{0, 0, 0, 0, 15, 63}, {1, 1, 4, 1, 4, 0x33}}});
    m.patterns.push_back(pattern);
  }
  Bytes b = kobBuild(m);
  if (b.size() > 65536) {
    m.patterns.resize(60);
    for (uint8_t& order : m.orders) order = static_cast<uint8_t>(order % 60);
    b = kobBuild(m);
  }
  return b;
}

Bytes describedModule() {
  KobModule m;
  m.hasDescription = true;
  m.description.assign(maxBytes - 64, 'd');
  m.instruments = {instrument(1)};
  m.orders = {0};
  m.patterns = {KobPattern{{{0, {{0, 1, 4, 1, 0, 0}}}}}};
  return kobBuild(m);
}

Bytes instrumentsModule() {
  Bytes b(18, 0);
  std::memcpy(b.data(), "KOB ", 4);
  b[17] = 0x06;
  while (b.size() + 12 + 8 < maxBytes) {
    KobInstrument i = instrument(static_cast<uint8_t>(1 + b.size() % 31));
    b.push_back(i.number);
    b.insert(b.end(), i.data.begin(), i.data.end());
  }
  size_t at = b.size();
  b.insert(b.end(), {0, 1, 0, 0, 0, 0xFF});  // list end, one order, its table entry
  b[at + 3] = static_cast<uint8_t>(at + 5);
  b[at + 4] = static_cast<uint8_t>((at + 5) >> 8);
  return b;
}

struct Case {
  const char* name;
  std::function<Bytes()> make;
};

const Case cases[] = {
    {"log: one 16 MiB data block", logWithDataBlock},
    {"log: 16 MiB of writes and waits", logOfCommands},
    {".vgz: 16 MiB of writes and waits", [] { return gzipBytes(logOfCommands()); }},
    {".vgz: inflates to 1 GiB", gzipBomb},
    {"module: never comes back", neverComesBack},
    {"module: every pattern at its largest", largestPatternsModule},
    {"module: 16 MiB description", describedModule},
    {"module: 16 MiB of instruments", instrumentsModule},
    {"neither: 16 MiB of noise",
     [] {
       Bytes b(maxBytes);
       uint32_t x = 1;
       for (uint8_t& byte : b) byte = static_cast<uint8_t>((x = x * 1103515245 + 12345) >> 24);
       return b;
     }},
};

long peakKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// The CPU time this thread has used, in ms: what a call costs, whatever
// else the machine is doing (the wall clock counts the waits for a core).
double cpuMs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// In the child: open (best of three, each timed in CPU time), the memory the open
// took beyond the file's own bytes, and ten seconds of output in calls of
// 4096 samples, the slowest call scaled to a second of output.
void measure(const char* name, const Bytes& file) {
  std::vector<int16_t> buffer(4096);
  long before = peakKiB();
  double best = 1e9;
  korvo_song* song = nullptr;
  char error[256] = "";
  int status = 0;
  for (int attempt = 0; attempt < 3; ++attempt) {
    korvo_close(song);
    song = nullptr;
    double start = cpuMs();
    status = korvo_open_memory(file.data(), file.size(), &song, error, sizeof error);
    best = std::min(best, cpuMs() - start);
  }
  long opened = peakKiB();
  double worst = 0;
  int64_t rendered = 0;
  while (song && rendered < 10 * KORVO_SAMPLE_RATE) {
    double start = cpuMs();
    size_t got = korvo_render(song, buffer.data(), buffer.size());
    if (got == 0) break;
    worst = std::max(worst, (cpuMs() - start) * KORVO_SAMPLE_RATE / static_cast<double>(got));
    rendered += static_cast<int64_t>(got);
  }
  korvo_close(song);
  std::printf("%-38s %9zu %8.2f %8.1f %10.2f  %s\n", name, file.size(), best,
              static_cast<double>(opened - before) / 1024, worst,
              status == KORVO_OK ? "opens" : korvo_status_text(status));
}

// A looping song at repeat -1, rendered for `seconds` of output, then
// sought back through its thinned checkpoints; prints the memory it held.
bool playForever(const char* name, const Bytes& file, long seconds) {
  korvo_song* song = nullptr;
  if (korvo_open_memory(file.data(), file.size(), &song, nullptr, 0) != KORVO_OK) return false;
  korvo_set_repeat(song, -1);
  std::vector<int16_t> buffer(1 << 16);
  long start = peakKiB();
  int64_t total = int64_t{seconds} * KORVO_SAMPLE_RATE;
  double began = cpuMs();
  for (int64_t done = 0; done < total;) {
    size_t want = static_cast<size_t>(std::min<int64_t>(buffer.size(), total - done));
    if (korvo_render(song, buffer.data(), want) != want) return false;
    done += static_cast<int64_t>(want);
  }
  double ms = cpuMs() - began;
  bool sought = korvo_seek(song, 0) == KORVO_OK && korvo_seek(song, total / 2) == KORVO_OK;
  korvo_close(song);
  std::printf("forever, %s: %ld s of output in %.0f ms, %.1f MiB held beyond the start\n", name,
              seconds, ms, static_cast<double>(peakKiB() - start) / 1024);
  std::fflush(stdout);
  return sought;
}

int forever(long seconds) {
  KobModule m;
  m.flags = 0x01;
  m.instruments = {instrument(1)};
  m.orders = {0};
  KobPattern p;
  for (uint8_t line = 0; line < 64; line += 4) p.lines.push_back({line, {{0, 5, 4, 1, 4, 0x33}}});
  m.patterns = {p};
  // A log whose whole second loops.
  Bytes log = vgmLog({0x61, 0x44, 0xAC}, 44100);
  TestVgm::put(log, 0x1C, 0x100 - 0x1C);
  TestVgm::put(log, 0x20, 44100);
  // Each in a child of its own, so that its peak is its own.
  for (const auto& [name, file] : {std::pair{"a module", kobBuild(m)}, {"a log", log}}) {
    std::fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) _exit(playForever(name, file, seconds) ? 0 : 1);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return 1;
  }
  return 0;
}

}  // namespace

bool writeBytes(const char* path, const Bytes& file) {
  FILE* out = std::fopen(path, "wb");
  bool ok = out && std::fwrite(file.data(), 1, file.size(), out) == file.size();
  return out && std::fclose(out) == 0 && ok;
}

Bytes readBytes(const char* path) {
  Bytes file;
  if (FILE* in = std::fopen(path, "rb")) {
    std::fseek(in, 0, SEEK_END);
    file.resize(static_cast<size_t>(std::ftell(in)));
    std::fseek(in, 0, SEEK_SET);
    if (std::fread(file.data(), 1, file.size(), in) != file.size()) file.clear();
    std::fclose(in);
  }
  return file;
}

// The table: each case written to a file, then measured by a fresh run of
// this program (`measure`), whose peak memory counts from its own start.
int table(const char* self) {
  char folder[] = "/tmp/korvo-ceilings-XXXXXX";
  if (!mkdtemp(folder)) return 1;
  std::string path = std::string(folder) + "/case";
  std::printf("%-38s %9s %8s %8s %10s\n", "file", "bytes", "open ms", "MiB", "ms per s");
  std::fflush(stdout);
  int result = 0;
  for (size_t i = 0; i < std::size(cases) && result == 0; ++i) {
    if (!writeBytes(path.c_str(), cases[i].make())) result = 1;
    std::string index = std::to_string(i);
    pid_t pid = result == 0 ? fork() : -1;
    if (pid == 0) {
      execl(self, self, "measure", index.c_str(), path.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
      std::printf("%-38s failed\n", cases[i].name);
      result = 1;
    }
  }
  std::remove(path.c_str());
  rmdir(folder);
  return result;
}

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "forever") return forever(std::atol(argv[2]));
  size_t index = argc >= 3 ? std::strtoul(argv[2], nullptr, 10) : std::size(cases);
  if (index < std::size(cases)) {
    std::string mode = argv[1];
    if (argc == 4 && mode == "measure") {
      measure(cases[index].name, readBytes(argv[3]));
      return 0;
    }
    if (argc == 3 && mode == "case") {  // built and measured in this process (to profile)
      measure(cases[index].name, cases[index].make());
      return 0;
    }
    if (argc == 4 && mode == "write") return writeBytes(argv[3], cases[index].make()) ? 0 : 1;
  }
  if (argc != 1) {
    std::fprintf(stderr, "usage: ceilings [forever SECONDS | case N | write N FILE]\n");
    return 2;
  }
  return table("/proc/self/exe");
}
