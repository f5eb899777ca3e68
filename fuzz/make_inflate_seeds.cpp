// Writes the inflate harness's seeds into a folder: gzip streams made by
// zlib here, each behind a byte that chooses the output room: every block
// kind (stored, fixed, dynamic codes; Huffman only, runs), the header's
// optional fields, matches reaching across the whole window, flushes
// between blocks, a second member after the first, and streams cut short
// or with a byte damaged.
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

struct Packing {
  const char* name;
  int level;
  int strategy;
  bool header;   // a file name, a comment, an extra field and a header CRC
  bool flushes;  // a full flush every 700 bytes: more blocks, empty stored ones
};

Bytes gzip(const Bytes& data, const Packing& p) {
  z_stream z{};
  if (deflateInit2(&z, p.level, Z_DEFLATED, 16 + MAX_WBITS, 8, p.strategy) != Z_OK) return {};
  gz_header header{};
  unsigned char name[] = "song.vgm", comment[] = "a comment", extra[] = "korvo";
  if (p.header) {
    header.name = name;
    header.comment = comment;
    header.extra = extra;
    header.extra_len = 5;
    header.hcrc = 1;
    deflateSetHeader(&z, &header);
  }
  Bytes out(deflateBound(&z, static_cast<uLong>(data.size())) + 1024);
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  size_t at = 0;
  do {
    size_t part = p.flushes ? std::min<size_t>(700, data.size() - at) : data.size() - at;
    z.next_in = const_cast<Bytef*>(data.data() + at);
    z.avail_in = static_cast<uInt>(part);
    at += part;
    deflate(&z, at < data.size() ? Z_FULL_FLUSH : Z_FINISH);
  } while (at < data.size());
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Bytes of a register log's shape: runs of one command with a varying value
// (short repeats, literals), a stretch of noise every 1000 bytes.
Bytes sample(size_t size) {
  Bytes data;
  uint32_t state = 2463534242u;
  while (data.size() < size) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    if (data.size() % 1000 < 200)
      data.push_back(static_cast<unsigned char>(state));
    else
      data.insert(data.end(), {0x5A, static_cast<unsigned char>(0xA0 + state % 9),
                               static_cast<unsigned char>(state >> 28), 0x61, 0x10, 0x00});
  }
  data.resize(size);
  return data;
}

// A thousand bytes, a long phrase, then those bytes again from almost the
// whole window back (32700 bytes), and part of them once more, nearer.
Bytes farMatches() {
  Bytes head = sample(1000), data = head;
  for (size_t i = 0; i < 31700; i++) data.push_back("register log "[i % 13]);
  data.insert(data.end(), head.begin(), head.end());
  data.insert(data.end(), head.begin() + 200, head.begin() + 900);
  return data;
}

bool save(const std::string& path, unsigned char rooms, const Bytes& stream) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fputc(rooms, f) != EOF &&
            std::fwrite(stream.data(), 1, stream.size(), f) == stream.size();
  return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_inflate_seeds FOLDER\n");
    return 2;
  }
  const Packing packings[] = {
      {"stored", 0, Z_DEFAULT_STRATEGY, false, false},
      {"fast", 1, Z_DEFAULT_STRATEGY, false, true},
      {"header", 6, Z_DEFAULT_STRATEGY, true, false},
      {"best", 9, Z_DEFAULT_STRATEGY, false, false},
      {"huffman", 6, Z_HUFFMAN_ONLY, true, false},
      {"runs", 6, Z_RLE, false, true},
      {"fixed", 9, Z_FIXED, false, false},
  };
  std::string folder = argv[1];
  bool ok = true;
  int n = 0;
  const std::pair<const char*, Bytes> datas[] = {
      {"empty", {}}, {"one", sample(1)}, {"short", sample(3000)}, {"far", farMatches()}};
  for (const auto& [what, data] : datas)
    for (const Packing& p : packings) {
      Bytes stream = gzip(data, p);
      if (stream.size() > 12000) continue;  // within the campaign's -max_len
      // Rooms alternate between two of the harness's eight sizes.
      unsigned char rooms = static_cast<unsigned char>((n * 5 + 3) % 64);
      std::string base = folder + "/" + p.name + "-" + what;
      ok &= save(base, rooms, stream);
      if (data.size() == 3000) {
        Bytes second = stream;
        second.insert(second.end(), stream.begin(), stream.begin() + 40);
        ok &= save(base + "-and-more", rooms, second);
        ok &= save(base + "-cut", rooms, Bytes(stream.begin(), stream.begin() + stream.size() / 2));
        Bytes damaged = stream;
        damaged[damaged.size() / 3] ^= 0x10;
        ok &= save(base + "-damaged", rooms, damaged);
      }
      ++n;
    }
  if (!ok) {
    std::fprintf(stderr, "make_inflate_seeds: cannot write into %s\n", folder.c_str());
    return 1;
  }
  return 0;
}
