// The web build's gzip inflater against zlib, on any bytes: the input's
// first byte chooses the output room of the calls (two sizes, alternating),
// the rest is the stream. Both are driven as the VGM reader drives them,
// over the whole stream at once, and must give the same bytes, the same
// last status and message, and read as far into the input (the reader's
// lines are made of these). A stream that inflates past a limit is
// compared over the bytes both gave up to it.
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "web_inflate_steps.h"

namespace {

void require(bool holds) {
  if (!holds) __builtin_trap();
}

constexpr unsigned rooms[8] = {1, 3, 64, 300, 4096, 32767, 32768, 65536};

struct Outcome {
  std::vector<uint8_t> out;
  bool ended = false;  // a last status came (else the limit stopped it)
  int status = Z_OK;
  std::string message;
  unsigned long totalIn = 0;
  unsigned availIn = 0;
};

// One side: `step` makes one inflate call into `room` bytes and returns its
// status and how many bytes it wrote; `facts` fills in what the stream says
// at the end. The loop is the reader's: on until the end, an error, or a
// call that wants more input when there is none.
template <typename Step>
void drive(Outcome* o, unsigned roomA, unsigned roomB, size_t limit, Step step) {
  std::vector<uint8_t> buffer(std::max(roomA, roomB));
  o->out.clear();
  o->ended = false;
  for (size_t call = 0;; ++call) {
    unsigned room = call % 2 == 0 ? roomA : roomB, produced = 0, availIn = 0;
    o->status = step(buffer.data(), room, &produced, &availIn);
    require(produced <= room);
    o->out.insert(o->out.end(), buffer.begin(), buffer.begin() + produced);
    if (o->status == Z_STREAM_END || (o->status != Z_OK && o->status != Z_BUF_ERROR) ||
        (o->status == Z_BUF_ERROR && availIn == 0)) {
      o->ended = true;
      return;
    }
    if (o->out.size() >= limit) return;
    // Every call with room and input left makes progress: a run of calls
    // past what the limit allows is a hang.
    require(call < 4 * (limit / std::min(roomA, roomB)) + 64);
  }
}

void zlibSide(Outcome* o, const uint8_t* in, size_t size, unsigned roomA, unsigned roomB,
              size_t limit) {
  z_stream z{};
  require(inflateInit2(&z, 16 + MAX_WBITS) == Z_OK);
  z.next_in = const_cast<Bytef*>(in);
  z.avail_in = static_cast<uInt>(size);
  drive(o, roomA, roomB, limit,
        [&](uint8_t* out, unsigned room, unsigned* produced, unsigned* availIn) {
          z.next_out = out;
          z.avail_out = room;
          int status = inflate(&z, Z_NO_FLUSH);
          *produced = room - z.avail_out;
          *availIn = z.avail_in;
          return status;
        });
  o->message = z.msg != nullptr ? z.msg : "(none)";
  o->totalIn = z.total_in;
  o->availIn = z.avail_in;
  inflateEnd(&z);
}

void webSide(Outcome* o, const uint8_t* in, size_t size, unsigned roomA, unsigned roomB,
             size_t limit) {
  web_stream* s = web_stream_open(in, size);
  require(s != nullptr);
  const char* message = nullptr;
  drive(o, roomA, roomB, limit,
        [&](uint8_t* out, unsigned room, unsigned* produced, unsigned* availIn) {
          int status = web_stream_step(s, out, room, produced);
          unsigned long totalIn = 0;
          web_stream_facts(s, &message, &totalIn, availIn);
          return status;
        });
  web_stream_facts(s, &message, &o->totalIn, &o->availIn);
  o->message = message != nullptr ? message : "(none)";
  web_stream_close(s);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  unsigned roomA = rooms[data[0] & 7], roomB = rooms[(data[0] >> 3) & 7];
  // Small rooms make many calls: a lower limit keeps an input's cost down.
  size_t limit = std::min(roomA, roomB) < 64 ? size_t{64} << 10 : size_t{1} << 20;
  static Outcome zlib, web;
  zlibSide(&zlib, data + 1, size - 1, roomA, roomB, limit);
  webSide(&web, data + 1, size - 1, roomA, roomB, limit);
  size_t common = std::min(zlib.out.size(), web.out.size());
  require(
      std::equal(zlib.out.begin(), zlib.out.begin() + static_cast<long>(common), web.out.begin()));
  if (zlib.ended && web.ended) {
    require(zlib.out.size() == web.out.size());
    require(zlib.status == web.status);
    require(zlib.message == web.message);
    require(zlib.totalIn == web.totalIn && zlib.availIn == web.availIn);
  } else if (zlib.ended != web.ended) {
    // The one that ended must have reached the limit in its last call.
    require((zlib.ended ? zlib : web).out.size() >= limit);
  }
  return 0;
}
