// Any bytes as a VGM log, plain or gzip-compressed: the reader, the type
// finder's probe, and for a log it accepts, playback with a loop repeat and
// past the end of the data. The same bytes compressed here must read
// exactly as they read plain.
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "engine.h"
#include "vgm.h"

namespace {

constexpr int64_t samplesPerInput = 20000;

std::vector<uint8_t> gzipped(const uint8_t* data, size_t size) {
  z_stream stream{};
  if (deflateInit2(&stream, 1, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    return {};
  std::vector<uint8_t> out(deflateBound(&stream, static_cast<uLong>(size)) + 64);
  stream.next_in = const_cast<Bytef*>(data);
  stream.avail_in = static_cast<uInt>(size);
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  int status = deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return status == Z_STREAM_END ? out : std::vector<uint8_t>{};
}

// Plays the log as the song engine plays it, one loop repeat and on past
// the end.
void play(const VgmLog& log) {
  SongRefusal refusal;
  Song* song = songOpen(log.bytes.data(), log.bytes.size(), &refusal);
  if (!song) return;
  songSetRepeat(song, 1);
  songSetPlayOn(song, true);
  int64_t duration = vgmDuration(log, 1);
  int64_t count = std::min<int64_t>(samplesPerInput, duration + 100);
  std::vector<int16_t> samples(static_cast<size_t>(count));
  songRender(song, samples.data(), static_cast<size_t>(count / 3));
  songRender(song, samples.data() + count / 3, static_cast<size_t>(count - count / 3));
  songClose(song);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  VgmLog log;
  std::string error;
  bool read = vgmRead(data, size, &log, &error);
  if (!read && (error.empty() || error.find('\n') != std::string::npos)) __builtin_trap();
  bool compressedInput = size >= 2 && data[0] == 0x1F && data[1] == 0x8B;
  if (!compressedInput) {
    std::vector<uint8_t> zipped = gzipped(data, size);
    VgmLog again;
    std::string againError;
    bool readAgain = vgmRead(zipped.data(), zipped.size(), &again, &againError);
    if (readAgain != read || again.bytes != log.bytes || againError != error ||
        again.commandsEnd != log.commandsEnd || again.loopStart != log.loopStart)
      __builtin_trap();
  }
  // The type finder's probe peeks at the same bytes: every log the reader
  // takes is one it names, plain or compressed as it came.
  VgmProbe probe = vgmProbe(data, size);
  if (read && probe != (log.compressed ? VgmProbe::compressed : VgmProbe::plain)) __builtin_trap();
  if (read) play(log);
  return 0;
}
