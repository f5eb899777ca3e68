// The web build's gzip inflater against zlib: for streams with every kind
// of block and header, cut short or damaged anywhere, it gives the same
// bytes, the same status and message, and reads as far into the input, at
// any output room a call. Those are what the VGM reader's lines are made of.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "inflate_under_test.h"

namespace {

using Bytes = std::vector<unsigned char>;

// What one run over a stream leaves behind, for comparing the two inflaters field by field. A run
// that sets no message stores an empty string, so the comparison never handles a null pointer.
struct Outcome {
  int status = 0;
  Bytes out;
  std::string message;
  unsigned long totalIn = 0;
  unsigned availIn = 0;
};

// Has the signature of web_gunzip's sink, with a Bytes passed as the context; zlibInflate calls it
// directly, so both runs collect their output in the same way.
void append(void* context, const unsigned char* data, size_t size) {
  auto* out = static_cast<Bytes*>(context);
  out->insert(out->end(), data, data + size);
}

// zlib, driven as web_gunzip drives the web inflater.
Outcome zlibInflate(const Bytes& in, size_t chunk) {
  Outcome o;
  z_stream stream{};
  // Adding 16 to the window bits makes zlib accept only a gzip wrapper, so a damaged magic number
  // is an error and is not taken for another format.
  EXPECT_EQ(inflateInit2(&stream, 16 + MAX_WBITS), Z_OK);
  std::vector<unsigned char> buffer(chunk);
  stream.next_in = const_cast<Bytef*>(in.data());
  stream.avail_in = static_cast<uInt>(in.size());
  for (;;) {
    stream.next_out = buffer.data();
    stream.avail_out = static_cast<uInt>(chunk);
    o.status = inflate(&stream, Z_NO_FLUSH);
    // Runs before the status is looked at, so bytes produced by the call that ends or fails are
    // kept and compared too.
    append(&o.out, buffer.data(), chunk - stream.avail_out);
    if (o.status == Z_STREAM_END || (o.status != Z_OK && o.status != Z_BUF_ERROR)) break;
    // Z_BUF_ERROR only means that the call made no progress. With input left, the loop goes on
    // with fresh room; with none left, the stream was cut short and another call would return the
    // same.
    if (o.status == Z_BUF_ERROR && stream.avail_in == 0) break;
  }
  o.message = stream.msg ? stream.msg : "";
  o.totalIn = stream.total_in;
  o.availIn = stream.avail_in;
  inflateEnd(&stream);
  return o;
}

// web_gunzip lowers a chunk above 65536 to its buffer's size, while zlibInflate uses it as given,
// so the calls of the two line up only up to that size.
Outcome webInflate(const Bytes& in, size_t chunk) {
  Outcome o;
  gunzip_result result{};
  o.status = web_gunzip(in.data(), in.size(), chunk, &result, append, &o.out);
  o.message = result.message ? result.message : "";
  o.totalIn = result.total_in;
  o.availIn = result.avail_in;
  return o;
}

// Compares the two; returns zlib's outcome.
Outcome expectSame(const Bytes& stream, size_t chunk, const std::string& what) {
  Outcome z = zlibInflate(stream, chunk);
  Outcome w = webInflate(stream, chunk);
  std::string shown = what + " (zlib: \"" + z.message + "\")";
  EXPECT_EQ(w.status, z.status) << shown;
  EXPECT_EQ(w.message, z.message) << shown;
  EXPECT_EQ(w.totalIn, z.totalIn) << shown;
  EXPECT_EQ(w.availIn, z.availIn) << shown;
  EXPECT_EQ(w.out.size(), z.out.size()) << shown;
  EXPECT_TRUE(w.out == z.out) << shown;
  return z;
}

struct Packing {
  int level;
  int strategy;
  bool header;  // a file name, a comment, an extra field and a header CRC
};

Bytes gzip(const Bytes& data, Packing p) {
  z_stream stream{};
  EXPECT_EQ(deflateInit2(&stream, p.level, Z_DEFLATED, 16 + MAX_WBITS, 8, p.strategy), Z_OK);
  gz_header header{};
  unsigned char name[] = "song.vgm", comment[] = "a comment", extra[] = "korvo";
  if (p.header) {
    // deflateSetHeader keeps a pointer to the header, which is read only when deflate writes it.
    // The header and its arrays therefore live outside this block, until the end of the function.
    header.name = name;
    header.comment = comment;
    header.extra = extra;
    header.extra_len = 5;
    header.hcrc = 1;
    deflateSetHeader(&stream, &header);
  }
  // Asked after the header is set, so that the bound counts its fields. The single Z_FINISH call
  // below needs room for the whole stream to return Z_STREAM_END.
  Bytes out(deflateBound(&stream, static_cast<uLong>(data.size())) + 64);
  stream.next_in = const_cast<Bytef*>(data.data());
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// Data with long repeats (matches reaching back across the whole window),
// short ones, and stretches that do not compress.
Bytes sample(size_t size) {
  Bytes data(size);
  // A fixed seed gives the same bytes on each run, so a failure named by its cut or flipped byte
  // can be repeated.
  uint32_t noise = 12345;
  for (size_t i = 0; i < size; i++) {
    noise = noise * 1103515245u + 12345u;
    size_t part = (i / 4096) % 3;
    // Stretches of 4096 bytes take turns: values 0 to 7, then full bytes, then a text repeating
    // every 13 bytes. Byte 5000 is in the second kind and byte 12288 starts the first again; a
    // sample of 3000 bytes has only the first.
    data[i] = part == 0   ? static_cast<unsigned char>(noise >> 29)
              : part == 1 ? static_cast<unsigned char>(noise >> 24)
                          : static_cast<unsigned char>("register log "[i % 13]);
  }
  return data;
}

// Tests pick entries by index, so the order matters: 0 gives stored blocks, 2 has the header
// fields and 7 uses the fixed codes.
const Packing packings[] = {
    {0, Z_DEFAULT_STRATEGY, false},
    {1, Z_DEFAULT_STRATEGY, false},
    {6, Z_DEFAULT_STRATEGY, true},
    {9, Z_DEFAULT_STRATEGY, false},
    {6, Z_FILTERED, false},
    {6, Z_HUFFMAN_ONLY, true},
    {6, Z_RLE, false},
    {6, Z_FIXED, false},
    {9, Z_FIXED, true},
};

std::string named(Packing p, size_t size, size_t chunk) {
  return "level " + std::to_string(p.level) + ", strategy " + std::to_string(p.strategy) +
         (p.header ? ", header fields" : "") + ", " + std::to_string(size) + " bytes, room " +
         std::to_string(chunk);
}

TEST(WebInflate, WholeStreamsGiveZlibsBytes) {
  for (size_t size : {size_t{0}, size_t{1}, size_t{1000}, size_t{300000}}) {
    Bytes data = sample(size);
    for (Packing p : packings) {
      Bytes stream = gzip(data, p);
      for (size_t chunk : {size_t{1}, size_t{300}, size_t{65536}}) {
        if (chunk == 1 && size > 1000) continue;
        Outcome z = expectSame(stream, chunk, named(p, size, chunk));
        // expectSame would also pass if both inflaters failed alike; these two checks rule that
        // out.
        EXPECT_EQ(z.status, Z_STREAM_END);
        EXPECT_TRUE(z.out == data);
      }
    }
  }
}

TEST(WebInflate, DataAfterTheFirstMemberIsLeftUnread) {
  Bytes stream = gzip(sample(5000), packings[2]);
  Bytes second = gzip(sample(10), packings[0]);
  stream.insert(stream.end(), second.begin(), second.end());
  Outcome z = expectSame(stream, 65536, "two members");
  EXPECT_EQ(z.status, Z_STREAM_END);
  EXPECT_EQ(z.availIn, second.size());
}

TEST(WebInflate, StreamsCutAnywhereStopAsZlibDoes) {
  for (Packing p : {packings[0], packings[2], packings[7]}) {
    Bytes whole = gzip(sample(3000), p);
    // The cuts run from an empty input to one lacking only the last trailer byte, where all the
    // data is out but the end is not reached.
    for (size_t cut = 0; cut < whole.size(); cut++) {
      Bytes stream(whole.begin(), whole.begin() + static_cast<long>(cut));
      Outcome z = expectSame(stream, 700, named(p, 3000, 700) + ", cut at " + std::to_string(cut));
      EXPECT_EQ(z.status, Z_BUF_ERROR);
    }
  }
}

TEST(WebInflate, DamagedStreamsFailAsZlibDoes) {
  std::set<std::string> messages;
  for (Packing p : {packings[0], packings[2], packings[3], packings[7]}) {
    Bytes whole = gzip(sample(3000), p);
    for (size_t at = 0; at < whole.size(); at++) {
      for (int bit : {0, 3, 6}) {
        Bytes stream = whole;
        // The bits shift with the position: byte 0 has bits 0, 3 and 6 flipped, byte 1 has 1, 4
        // and 7, byte 2 has 2, 5 and 0.
        stream[at] ^= static_cast<unsigned char>(1 << ((bit + at) % 8));
        Outcome z = expectSame(stream, 65536,
                               named(p, 3000, 65536) + ", byte " + std::to_string(at) + " flipped");
        // Some flips, such as one in the time field of a header without a CRC, still inflate and
        // add an empty message, which the check below ignores.
        messages.insert(z.message);
      }
    }
  }
  // The damage reached every part of the format.
  for (const char* message :
       {"incorrect header check", "unknown compression method", "unknown header flags set",
        "header crc mismatch", "invalid block type", "invalid stored block lengths",
        "invalid distance too far back", "incorrect data check", "incorrect length check"})
    EXPECT_TRUE(messages.count(message)) << message;
}

}  // namespace
