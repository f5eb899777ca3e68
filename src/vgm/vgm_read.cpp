// Reads a VGM log: the gzip layer, the header's fields with every offset
// checked against the file, then the command pass and the GD3 tag. Any
// fault is one line naming the field (by its header offset) and the place.
#include "vgm.h"
#include "vgm_internal.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

#include "player.h"

namespace {

// The shortest header accepted, and the earliest place where commands or a tag may begin.
constexpr size_t headerMinimum = 0x40;

std::string hex(uint64_t value) {
  // 24 bytes hold the longest result: "0x", 16 digits and the terminating zero make 19.
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
  return text;
}

// Inflates a gzip stream, refusing output past vgmMaxBytes. Data after the
// first gzip member is ignored. The output is inflated straight into `out`;
// the stream's last four bytes (the size it claims, modulo 2^32) only say
// how much room to make at first.
bool gunzip(const uint8_t* data, size_t size, std::vector<uint8_t>* out, std::string* error,
            VgmFault* fault) {
  *fault = VgmFault::broken;
  // The window argument 16 + MAX_WBITS makes zlib expect a gzip header and trailer and check the
  // trailer's checksum.
  z_stream stream{};
  if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) {
    *error = "cannot start the gzip decoder";
    return false;
  }
  // The claimed size is little-endian and comes from the input, so it is only a hint; a stream
  // under four bytes claims 0.
  size_t claimed = size >= 4 ? size_t{data[size - 4]} | size_t{data[size - 3]} << 8 |
                                   size_t{data[size - 2]} << 16 | size_t{data[size - 1]} << 24
                             : 0;
  out->clear();
  // A claim of 0 still gets 65536 bytes, which the doubling below needs to grow from, and a claim
  // of 4 GiB gets no more than vgmMaxBytes + 1. The one byte over the limit is what lets the loop
  // tell output of exactly vgmMaxBytes from output that goes past it.
  out->resize(std::clamp<size_t>(claimed, size_t{1} << 16, vgmMaxBytes + 1));
  size_t have = 0;
  stream.next_in = const_cast<Bytef*>(data);
  size_t fed = 0;
  int status = Z_OK;
  bool ok = true;
  while (status != Z_STREAM_END) {
    // zlib counts its input in a uInt, so the data is handed over in pieces of at most 1 GiB, the
    // next one only when the last is used up.
    if (stream.avail_in == 0 && fed < size) {
      size_t piece = std::min<size_t>(size - fed, 1u << 30);
      stream.next_in = const_cast<Bytef*>(data + fed);
      stream.avail_in = static_cast<uInt>(piece);
      fed += piece;
    }
    // Growing a full buffer here means inflate always has room to write, so a Z_BUF_ERROR below
    // comes from missing input and not from missing output space. A full buffer at the cap never
    // gets here: its last byte already took `have` past vgmMaxBytes.
    if (have == out->size()) out->resize(std::min(out->size() * 2, vgmMaxBytes + 1));
    stream.next_out = out->data() + have;
    stream.avail_out = static_cast<uInt>(out->size() - have);
    status = inflate(&stream, Z_NO_FLUSH);
    have = out->size() - stream.avail_out;
    if (have > vgmMaxBytes) {
      *error = "decompresses to more than 16 MiB, too large for a VGM log";
      *fault = VgmFault::tooLarge;
      ok = false;
      break;
    }
    if (status == Z_STREAM_END) break;
    // When all input is used, inflate may still return Z_OK once for the progress it made; the
    // next turn makes none and lands here. Empty input ends here too, on the first turn.
    if (status == Z_BUF_ERROR && stream.avail_in == 0 && fed == size) {
      *error = "the gzip stream is cut short after " + std::to_string(size) +
               " compressed bytes (no end of stream)";
      ok = false;
      break;
    }
    if (status != Z_OK && status != Z_BUF_ERROR) {
      *error = "the gzip stream is damaged near compressed byte " +
               std::to_string(stream.total_in) + " (" + (stream.msg ? stream.msg : "bad data") +
               ")";
      ok = false;
      break;
    }
  }
  // Success and failure both leave the loop by this way, so the decoder's memory is released once
  // in either case.
  inflateEnd(&stream);
  out->resize(std::min(have, vgmMaxBytes));
  out->shrink_to_fit();
  return ok;
}

// The header's fields. Fields at or past the data offset are commands, not
// header, and are not read.
bool readHeader(VgmLog* log, std::string* error) {
  // The order of checks matters: once 64 bytes are known to be there, each field below 0x40 can be
  // read without a further bounds check, and later checks rely on `end` and `dataStart` being
  // settled first.
  const std::vector<uint8_t>& b = log->bytes;
  if (b.size() < 4 || std::memcmp(b.data(), "Vgm ", 4) != 0) {
    *error = "no \"Vgm \" magic at offset 0";
    return false;
  }
  if (b.size() < headerMinimum) {
    *error = "the header is cut short: the file has " + std::to_string(b.size()) +
             " bytes, the header needs 64";
    return false;
  }
  // VGM offsets count from the field's own position, so that position is added back: 0x3C at 0x04
  // means an end at 0x40. The sum is made in 64 bits, as a field near 0xFFFFFFFF would wrap to a
  // small, plausible offset in 32.
  uint64_t end = uint64_t{vgmGet32(b, 0x04)} + 0x04;
  if (end > b.size()) {
    *error = "the end-of-file offset (at 0x04) points to " + hex(end) +
             ", past the end of the file at " + hex(b.size());
    return false;
  }
  if (end < headerMinimum) {
    *error = "the end-of-file offset (at 0x04) points to " + hex(end) + ", inside the header";
    return false;
  }
  uint32_t version = vgmGet32(b, 0x08);
  bool bcd = true;
  // The version is binary-coded decimal: each of its eight hex digits must be 0 to 9. 0x151 passes
  // as 1.51, while 0x15A fails on its last digit.
  for (int shift = 0; shift < 32; shift += 4) bcd = bcd && ((version >> shift) & 0xF) <= 9;
  if (!bcd || version < 0x100) {
    *error = "the version (at 0x08) " + hex(version) + " is not a VGM version (1.00 or later)";
    return false;
  }
  log->version = version;
  if (version > 0x171)
    log->warnings.push_back("version " + vgmVersionText(version) +
                            " is newer than 1.71; read by the 1.71 layout");

  uint64_t dataStart = headerMinimum;
  uint32_t dataField = vgmGet32(b, 0x34);
  // Before version 1.50, or with a zero field, the commands start right after the 64-byte header
  // at 0x40. A field of 0x0C gives the same place, 0x0C + 0x34.
  if (version >= 0x150 && dataField != 0) dataStart = uint64_t{dataField} + 0x34;
  if (dataStart < headerMinimum) {
    *error = "the data offset (at 0x34) points to " + hex(dataStart) + ", inside the header";
    return false;
  }
  // A data offset equal to the end is let through: it gives an empty command range.
  if (dataStart > end) {
    *error = "the data offset (at 0x34) points to " + hex(dataStart) +
             ", past the end of the file at " + hex(end);
    return false;
  }
  log->dataStart = static_cast<size_t>(dataStart);
  log->dataEnd = static_cast<size_t>(end);

  // The clock fills 0x50 to 0x53, so it belongs to the header only if the commands start at 0x54
  // or later; with data at 0x40 the same bytes are commands.
  if (version >= 0x151 && dataStart >= 0x54) {
    uint32_t field = vgmGet32(b, 0x50);
    // Bit 30 marks a second chip and the low 30 bits are the clock in Hz: 0x40369E99 means two
    // chips at 3579545 Hz. A clock of 0 counts as not given, whatever bit 30 says, and settle()
    // deals with it.
    log->dualChip = (field & 0x40000000u) != 0;
    log->clock = field & 0x3FFFFFFFu;
    log->clockInHeader = log->clock != 0;
  }
  log->totalSamples = vgmGet32(b, 0x18);
  log->loopSamples = vgmGet32(b, 0x20);

  // The tag is handled before the loop offset because it can pull dataEnd in, and the loop offset
  // is checked against that narrower range.
  uint32_t gd3Field = vgmGet32(b, 0x14);
  if (gd3Field != 0) {
    uint64_t at = uint64_t{gd3Field} + 0x14;
    // The 12 bytes are the tag's head, which vgmReadTags expects to lie before the end.
    if (at < headerMinimum || at + 12 > end) {
      *error =
          "the GD3 offset (at 0x14) points to " + hex(at) + ", " +
          (at < headerMinimum ? "inside the header" : "past the end of the file at " + hex(end));
      return false;
    }
    if (!vgmReadTags(log, static_cast<size_t>(at), static_cast<size_t>(end), error)) return false;
    // A tag after the commands ends them (it may also sit between the
    // header and the data).
    if (at >= dataStart) log->dataEnd = static_cast<size_t>(at);
  }

  uint32_t loopField = vgmGet32(b, 0x1C);
  // loopStart stays 0 for a log without a loop, which is how vgmLoops recognises one. A real loop
  // point cannot be 0, as it is at or after dataStart and so at least 0x40.
  if (loopField != 0) {
    uint64_t at = uint64_t{loopField} + 0x1C;
    if (at < log->dataStart || at >= log->dataEnd) {
      *error = "the loop offset (at 0x1C) points to " + hex(at) + ", outside the commands at " +
               hex(log->dataStart) + ".." + hex(log->dataEnd);
      return false;
    }
    // The loop is the tail of the log, so its samples are part of the total; vgmDuration adds
    // loopSamples to the total once for each repeat.
    if (log->loopSamples > log->totalSamples) {
      *error = "the loop length (at 0x20) of " + std::to_string(log->loopSamples) +
               " samples is longer than the whole log's " + std::to_string(log->totalSamples);
      return false;
    }
    if (log->loopSamples == 0)
      log->warnings.push_back(
          "the loop offset is set but the loop length is 0; played without a loop");
    else
      log->loopStart = static_cast<size_t>(at);
  }
  return true;
}

// What the pass found that plays differently from the file's own words.
bool settle(VgmLog* log, std::string* error) {
  // These counts come from vgmScanCommands, so it must have run first.
  const VgmStats& s = log->stats;
  if (!log->clockInHeader) {
    // Without a clock, first-chip writes are the only sign that the log is for this chip. A log
    // that does give a clock is accepted even with no writes.
    if (s.writes == 0) {
      *error = "the log has no YM3812 part (no clock at 0x50 and no 0x5A writes)";
      return false;
    }
    log->clock = vgmDefaultClock;
    log->warnings.push_back("the header gives no YM3812 clock; played at " +
                            std::to_string(vgmDefaultClock) + " Hz");
  }
  if (s.secondChipWrites > 0)
    log->warnings.push_back("the log drives a second YM3812 (" +
                            std::to_string(s.secondChipWrites) +
                            " writes, command 0xAA); only the first chip is played");
  // A mismatch is only a warning and totalSamples is left alone, so vgmDuration can differ from
  // the time the commands really take.
  if (s.waitSamples != log->totalSamples)
    log->warnings.push_back("the header's total of " + std::to_string(log->totalSamples) +
                            " samples differs from the commands' waits of " +
                            std::to_string(s.waitSamples) + "; the header's total is used");
  return true;
}

}  // namespace

// Reads four bytes, lowest first, with no bounds check: the caller makes sure that at + 4 is
// within the vector. The bytes 51 01 00 00 give 0x151.
uint32_t vgmGet32(const std::vector<uint8_t>& bytes, size_t at) {
  return uint32_t{bytes[at]} | uint32_t{bytes[at + 1]} << 8 | uint32_t{bytes[at + 2]} << 16 |
         uint32_t{bytes[at + 3]} << 24;
}

std::string vgmVersionText(uint32_t version) {
  char text[16];
  // Printing in hex turns the decimal-coded digits straight into text: 0x151 gives "1.51" and
  // 0x101 gives "1.01".
  std::snprintf(text, sizeof text, "%X.%02X", version >> 8, version & 0xFF);
  return text;
}

// Looks at the first bytes only, so a gzip stream of anything at all passes; vgmProbe inflates the
// start to tell a log from other compressed data.
bool vgmLooksLike(const uint8_t* data, size_t size) {
  if (size >= 4 && std::memcmp(data, "Vgm ", 4) == 0) return true;
  return size >= 2 && data[0] == 0x1F && data[1] == 0x8B;
}

/*
** A gzip stream (magic 1f 8b, method 8: deflate) holds a log when its first
** inflated bytes are the log's magic. Only the bytes given are inflated,
** and only as far as the magic: a typefinder's first few kilobytes do.
*/
static bool gzipHoldsLog(const uint8_t* data, size_t size) {
  if (size < 3 || data[0] != 0x1F || data[1] != 0x8B || data[2] != 8) return false;
  uint8_t head[4];
  z_stream stream{};
  if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) return false;
  stream.next_in = const_cast<Bytef*>(data);
  stream.avail_in = static_cast<uInt>(std::min<size_t>(size, 1u << 30));
  stream.next_out = head;
  stream.avail_out = sizeof head;
  int result;
  // Four bytes of output room stop the inflating as soon as the magic could be complete. An error,
  // the end of the stream or the end of the given bytes stops it earlier.
  do {
    result = inflate(&stream, Z_NO_FLUSH);
  } while (result == Z_OK && stream.avail_out > 0 && stream.avail_in > 0);
  // The room must be used up before the comparison, since `head` is uninitialised and a short or
  // damaged stream fills only part of it.
  bool found = stream.avail_out == 0 && std::memcmp(head, "Vgm ", 4) == 0;
  inflateEnd(&stream);
  return found;
}

VgmProbe vgmProbe(const uint8_t* data, size_t size) {
  if (size >= 4 && std::memcmp(data, "Vgm ", 4) == 0) return VgmProbe::plain;
  return gzipHoldsLog(data, size) ? VgmProbe::compressed : VgmProbe::none;
}

bool vgmFileLooksLike(const std::string& path) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return false;
  uint8_t head[4] = {};
  size_t got = std::fread(head, 1, sizeof head, file);
  std::fclose(file);
  return vgmLooksLike(head, got);
}

bool vgmRead(const uint8_t* data, size_t size, VgmLog* log, std::string* error, VgmFault* fault) {
  // Gives `fault` somewhere to point when the caller passes null, so the code below can write
  // through it unchecked.
  VgmFault ignored;
  if (!fault) fault = &ignored;
  *fault = VgmFault::none;
  *log = VgmLog{};
  if (size > vgmMaxBytes) {
    *error = "larger than 16 MiB, too large for a VGM log";
    *fault = VgmFault::tooLarge;
    return false;
  }
  if (size >= 2 && data[0] == 0x1F && data[1] == 0x8B) {
    log->compressed = true;
    if (!gunzip(data, size, &log->bytes, error, fault)) {
      *log = VgmLog{};
      return false;
    }
  } else {
    log->bytes.assign(data, data + size);
  }
  // Taken from the inflated bytes and before a failure clears the log; it separates a damaged VGM
  // log from data that is no VGM log.
  bool magic = log->bytes.size() >= 4 && std::memcmp(log->bytes.data(), "Vgm ", 4) == 0;
  // Each step needs the one before: the scan walks the range and checks the loop point that
  // readHeader set, and settle() reads the scan's counts. A failure in one skips the rest and
  // leaves an empty log.
  if (!readHeader(log, error) || !vgmScanCommands(log, error) || !settle(log, error)) {
    *fault = magic ? VgmFault::broken : VgmFault::notVgm;
    *log = VgmLog{};
    return false;
  }
  return true;
}

bool vgmLoadFile(const std::string& path, VgmLog* log, std::string* error) {
  std::string shown = playerShownText(path);
  FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) {
    *error = "cannot read \"" + shown + "\": " + std::strerror(errno);
    return false;
  }
  struct stat info {};
  // Asking the open file rather than the path means the checked file is the one read. If fstat
  // fails, the zeroed `info` gives the "not a regular file" text.
  if (fstat(fileno(file), &info) != 0 || !S_ISREG(info.st_mode)) {
    std::fclose(file);
    *error = "cannot read \"" + shown +
             "\": " + (S_ISDIR(info.st_mode) ? "is a directory" : "is not a regular file");
    return false;
  }
  std::vector<uint8_t> bytes;
  // The size is tested before any memory is set aside, so an oversized file is never read in.
  bool tooLarge = static_cast<unsigned long long>(info.st_size) > vgmMaxBytes;
  if (!tooLarge) {
    bytes.resize(static_cast<size_t>(info.st_size));
    // An empty file skips fread and goes on to vgmRead, which reports the missing magic.
    size_t got = bytes.empty() ? 0 : std::fread(bytes.data(), 1, bytes.size(), file);
    // Fewer bytes than fstat promised, as when the file shrinks in between, also count as a read
    // error.
    bool failed = std::ferror(file) != 0 || got != bytes.size();
    std::fclose(file);
    if (failed) {
      *error = "cannot read \"" + shown + "\": read error";
      return false;
    }
  } else {
    std::fclose(file);
  }
  // Collects the bare reason, so that the file's name can be put in front of it below.
  std::string fault;
  if (tooLarge)
    fault = "larger than 16 MiB, too large for a VGM log";
  else if (vgmRead(bytes.data(), bytes.size(), log, &fault))
    return true;
  *error = "\"" + shown + "\" is not a playable VGM log: " + fault;
  return false;
}
