/*
** inflate.c: korvo's gzip inflater for the WebAssembly build, behind the
** zlib calls of zlib/zlib.h. It reads one gzip member (RFC 1952) holding a
** deflate stream (RFC 1951) and checks its CRC-32 and length, with the
** texts zlib gives for each fault.
**
** The whole input is there from the first call, so decoding only ever
** stops for want of output room: between two symbols, or in the middle of
** a match or of a stored block's bytes, which `copy` and `stored` carry to
** the next call. The last 32 KiB written are kept in `window` for the
** matches, since the caller reuses its output buffer.
*/
#include "zlib.h"

#include <stdint.h>
#include <stdlib.h>

enum mode { HEADER, BLOCK, STORED, CODES, TRAILER, DONE, BAD, SHORT };

/* A canonical Huffman code: how many codes of each length, and the
** symbols in code order. */
struct huffman {
  uint16_t count[16];
  uint16_t symbol[288];
  int longest; /* the longest code length in use, 0 for none */
};

#define WINDOW_SIZE 32768u

struct korvo_inflate_state {
  enum mode mode;
  uint32_t bits; /* bit buffer: the next bit is bit 0 */
  int bit_count;
  int last;          /* the block being read is the last one */
  uint32_t stored;   /* a stored block's bytes still to copy */
  uint32_t copy;     /* a match's bytes still to copy, */
  uint32_t distance; /* from this far back */
  uint32_t crc;
  uint32_t written;     /* bytes out, modulo 2^32 */
  uint32_t window_at;   /* where the next byte goes in the window */
  uint32_t window_have; /* bytes in the window, up to WINDOW_SIZE */
  struct huffman lengths;
  struct huffman distances;
  uint8_t window[WINDOW_SIZE];
};

/* CRC-32 (the gzip polynomial, reflected), by a table made on first use. */
static uint32_t crc_table[256];

static void crc_make_table(void) {
  for (uint32_t n = 0; n < 256; n++) {
    uint32_t c = n;
    for (int k = 0; k < 8; k++) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    crc_table[n] = c;
  }
}

static uint32_t crc_byte(uint32_t crc, uint8_t byte) {
  return crc_table[(crc ^ byte) & 0xFF] ^ (crc >> 8);
}

/* Makes sure `n` (at most 24) bits are in the buffer; 0 when the input
** ends first. */
static int need(z_streamp z, struct korvo_inflate_state* s, int n) {
  while (s->bit_count < n) {
    if (z->avail_in == 0) return 0;
    s->bits |= (uint32_t)*z->next_in++ << s->bit_count;
    s->bit_count += 8;
    z->avail_in--;
    z->total_in++;
  }
  return 1;
}

static uint32_t take(struct korvo_inflate_state* s, int n) {
  uint32_t value = s->bits & ((1u << n) - 1);
  s->bits >>= n;
  s->bit_count -= n;
  return value;
}

/* Reads `n` bits into *value; 0 when the input ends first. */
static int bits(z_streamp z, struct korvo_inflate_state* s, int n, uint32_t* value) {
  if (!need(z, s, n)) return 0;
  *value = take(s, n);
  return 1;
}

static int fail(z_streamp z, struct korvo_inflate_state* s, const char* message) {
  z->msg = message;
  s->mode = BAD;
  return 0;
}

static int cut_short(struct korvo_inflate_state* s) {
  s->mode = SHORT;
  return 0;
}

/* Builds a code from the lengths of n symbols. Returns 0 for a complete
** code, above 0 for an incomplete one, below 0 for an over-subscribed one. */
static int build(struct huffman* h, const uint8_t* length, int n) {
  uint16_t offsets[16];
  for (int len = 0; len < 16; len++) h->count[len] = 0;
  for (int i = 0; i < n; i++) h->count[length[i]]++;
  h->longest = 15;
  while (h->longest > 0 && h->count[h->longest] == 0) h->longest--;
  if (h->count[0] == n) return 0; /* no codes at all: no symbol decodes */
  int left = 1;
  for (int len = 1; len < 16; len++) {
    left <<= 1;
    left -= h->count[len];
    if (left < 0) return left;
  }
  offsets[1] = 0;
  for (int len = 1; len < 15; len++) offsets[len + 1] = offsets[len] + h->count[len];
  for (int i = 0; i < n; i++)
    if (length[i] != 0) h->symbol[offsets[length[i]]++] = (uint16_t)i;
  return left;
}

/* As zlib: a code must be complete, but for the literal/length and the
** distance codes, which may also be a single code of one bit. */
static int acceptable(const struct huffman* h, int built, int single_allowed) {
  if (built < 0) return 0;
  return built == 0 || (single_allowed && h->longest == 1);
}

/* Decodes one symbol: its value, -1 when the input ends first, -2 for a
** bit pattern the code does not have (found, as zlib finds it, once the
** bits of the longest code are read; at least one bit is). */
static int decode(z_streamp z, struct korvo_inflate_state* s, const struct huffman* h) {
  int code = 0, first = 0, index = 0;
  for (int len = 1; len < 16; len++) {
    if (!need(z, s, 1)) return -1;
    code |= (int)take(s, 1);
    int count = h->count[len];
    if (code - first < count) return h->symbol[index + (code - first)];
    if (len >= h->longest) return -2;
    index += count;
    first = (first + count) << 1;
    code <<= 1;
  }
  return -2;
}

static void fixed_codes(struct korvo_inflate_state* s) {
  uint8_t length[288];
  int i = 0;
  for (; i < 144; i++) length[i] = 8;
  for (; i < 256; i++) length[i] = 9;
  for (; i < 280; i++) length[i] = 7;
  for (; i < 288; i++) length[i] = 8;
  build(&s->lengths, length, 288);
  /* Codes 30 and 31 exist and are refused when they are read. */
  for (i = 0; i < 32; i++) length[i] = 5;
  build(&s->distances, length, 32);
}

/* A dynamic block's code description. Returns 1 when both codes are
** built, else 0 with the mode set. */
static int dynamic_codes(z_streamp z, struct korvo_inflate_state* s) {
  static const uint8_t order[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                    11, 4,  12, 3, 13, 2, 14, 1, 15};
  uint32_t nlen, ndist, ncode;
  if (!bits(z, s, 5, &nlen) || !bits(z, s, 5, &ndist) || !bits(z, s, 4, &ncode))
    return cut_short(s);
  nlen += 257;
  ndist += 1;
  ncode += 4;
  if (nlen > 286 || ndist > 30) return fail(z, s, "too many length or distance symbols");

  uint8_t length[320] = {0};
  for (uint32_t i = 0; i < ncode; i++) {
    uint32_t value;
    if (!bits(z, s, 3, &value)) return cut_short(s);
    length[order[i]] = (uint8_t)value;
  }
  struct huffman lencode;
  if (build(&lencode, length, 19) != 0) return fail(z, s, "invalid code lengths set");
  /* As in zlib, a code length code without any codes reads each length
  ** as 0 from one bit. */
  int no_codes = lencode.count[0] == 19;

  uint32_t index = 0;
  while (index < nlen + ndist) {
    int symbol = 0;
    if (no_codes) {
      if (!need(z, s, 1)) return cut_short(s);
      take(s, 1);
    } else {
      symbol = decode(z, s, &lencode);
    }
    if (symbol == -1) return cut_short(s);
    if (symbol < 0) return fail(z, s, "invalid code lengths set");
    if (symbol < 16) {
      length[index++] = (uint8_t)symbol;
      continue;
    }
    uint8_t value = 0;
    uint32_t repeat;
    if (symbol == 16) {
      if (!bits(z, s, 2, &repeat)) return cut_short(s);
      if (index == 0) return fail(z, s, "invalid bit length repeat");
      value = length[index - 1];
      repeat += 3;
    } else if (symbol == 17) {
      if (!bits(z, s, 3, &repeat)) return cut_short(s);
      repeat += 3;
    } else {
      if (!bits(z, s, 7, &repeat)) return cut_short(s);
      repeat += 11;
    }
    if (index + repeat > nlen + ndist) return fail(z, s, "invalid bit length repeat");
    while (repeat-- > 0) length[index++] = value;
  }
  if (length[256] == 0) return fail(z, s, "invalid code -- missing end-of-block");
  if (!acceptable(&s->lengths, build(&s->lengths, length, (int)nlen), 1))
    return fail(z, s, "invalid literal/lengths set");
  if (!acceptable(&s->distances, build(&s->distances, length + nlen, (int)ndist), 1))
    return fail(z, s, "invalid distances set");
  return 1;
}

/* The gzip header: magic, method, flags and the optional parts. */
static int header(z_streamp z, struct korvo_inflate_state* s) {
  uint32_t crc = 0xFFFFFFFFu;
  uint8_t head[10];
  for (int i = 0; i < 10; i++) {
    uint32_t byte;
    if (!bits(z, s, 8, &byte)) return cut_short(s);
    head[i] = (uint8_t)byte;
    crc = crc_byte(crc, head[i]);
    if (i == 1 && (head[0] != 0x1F || head[1] != 0x8B)) return fail(z, s, "incorrect header check");
    if (i == 3 && head[2] != 8) return fail(z, s, "unknown compression method");
    if (i == 3 && (head[3] & 0xE0) != 0) return fail(z, s, "unknown header flags set");
  }
  uint8_t flags = head[3];
  if (flags & 4) { /* extra field */
    uint32_t lo, hi;
    if (!bits(z, s, 8, &lo) || !bits(z, s, 8, &hi)) return cut_short(s);
    crc = crc_byte(crc_byte(crc, (uint8_t)lo), (uint8_t)hi);
    for (uint32_t left = lo | hi << 8; left > 0; left--) {
      uint32_t byte;
      if (!bits(z, s, 8, &byte)) return cut_short(s);
      crc = crc_byte(crc, (uint8_t)byte);
    }
  }
  for (int text = 8; text <= 16; text <<= 1) { /* file name, then comment */
    if (!(flags & text)) continue;
    uint32_t byte;
    do {
      if (!bits(z, s, 8, &byte)) return cut_short(s);
      crc = crc_byte(crc, (uint8_t)byte);
    } while (byte != 0);
  }
  if (flags & 2) { /* header CRC: the low half of the CRC-32 of the header */
    uint32_t check;
    if (!bits(z, s, 16, &check)) return cut_short(s);
    if (check != (~crc & 0xFFFF)) return fail(z, s, "header crc mismatch");
  }
  s->mode = BLOCK;
  return 1;
}

static int block_header(z_streamp z, struct korvo_inflate_state* s) {
  uint32_t last, type;
  if (!bits(z, s, 1, &last) || !bits(z, s, 2, &type)) return cut_short(s);
  s->last = (int)last;
  if (type == 0) {
    take(s, s->bit_count & 7);
    uint32_t len, nlen;
    if (!bits(z, s, 16, &len) || !bits(z, s, 16, &nlen)) return cut_short(s);
    if (len != (~nlen & 0xFFFF)) return fail(z, s, "invalid stored block lengths");
    s->stored = len;
    s->mode = STORED;
    return 1;
  }
  if (type == 1) {
    fixed_codes(s);
  } else if (type == 2) {
    if (!dynamic_codes(z, s)) return 0;
  } else {
    return fail(z, s, "invalid block type");
  }
  s->mode = CODES;
  return 1;
}

static void put(z_streamp z, struct korvo_inflate_state* s, uint8_t byte) {
  *z->next_out++ = byte;
  z->avail_out--;
  z->total_out++;
  s->crc = crc_byte(s->crc, byte);
  s->written++;
  s->window[s->window_at] = byte;
  s->window_at = (s->window_at + 1) & (WINDOW_SIZE - 1);
  if (s->window_have < WINDOW_SIZE) s->window_have++;
}

static void copy_match(z_streamp z, struct korvo_inflate_state* s) {
  while (s->copy > 0 && z->avail_out > 0) {
    put(z, s, s->window[(s->window_at - s->distance) & (WINDOW_SIZE - 1)]);
    s->copy--;
  }
}

static void copy_stored(z_streamp z, struct korvo_inflate_state* s) {
  /* The block header left the bit buffer at a byte boundary: whole bytes
  ** in the buffer come first. */
  while (s->stored > 0 && z->avail_out > 0) {
    uint32_t byte;
    if (!bits(z, s, 8, &byte)) {
      cut_short(s);
      return;
    }
    put(z, s, (uint8_t)byte);
    s->stored--;
  }
  if (s->stored == 0) s->mode = s->last ? TRAILER : BLOCK;
}

/* A match after length symbol `symbol` (0..28): its length, its distance
** code and their extra bits. Returns 1 with the match set up, else 0 with
** the mode set. */
static int match(z_streamp z, struct korvo_inflate_state* s, int symbol) {
  static const uint16_t length_base[29] = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                           15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                           67, 83, 99, 115, 131, 163, 195, 227, 258};
  static const uint8_t length_extra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                           2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
  static const uint16_t distance_base[30] = {
      1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
      193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
  static const uint8_t distance_extra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                             6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
  uint32_t extra;
  if (!bits(z, s, length_extra[symbol], &extra)) return cut_short(s);
  uint32_t length = length_base[symbol] + extra;
  int code = decode(z, s, &s->distances);
  if (code == -1) return cut_short(s);
  if (code < 0 || code > 29) return fail(z, s, "invalid distance code");
  if (!bits(z, s, distance_extra[code], &extra)) return cut_short(s);
  uint32_t distance = distance_base[code] + extra;
  if (distance > s->window_have) return fail(z, s, "invalid distance too far back");
  s->copy = length;
  s->distance = distance;
  return 1;
}

/* Literals and matches until the block's end or a full output. */
static void codes(z_streamp z, struct korvo_inflate_state* s) {
  while (z->avail_out > 0) {
    int symbol = decode(z, s, &s->lengths);
    if (symbol == -1) {
      cut_short(s);
      return;
    }
    if (symbol < 0 || symbol > 285) {
      fail(z, s, "invalid literal/length code");
      return;
    }
    if (symbol < 256) {
      put(z, s, (uint8_t)symbol);
    } else if (symbol == 256) {
      s->mode = s->last ? TRAILER : BLOCK;
      return;
    } else if (match(z, s, symbol - 257)) {
      copy_match(z, s);
    } else {
      return;
    }
  }
}

static int trailer(z_streamp z, struct korvo_inflate_state* s) {
  take(s, s->bit_count & 7);
  uint32_t crc_lo, crc_hi, size_lo, size_hi;
  if (!bits(z, s, 16, &crc_lo) || !bits(z, s, 16, &crc_hi)) return cut_short(s);
  if ((crc_lo | crc_hi << 16) != ~s->crc) return fail(z, s, "incorrect data check");
  if (!bits(z, s, 16, &size_lo) || !bits(z, s, 16, &size_hi)) return cut_short(s);
  if ((size_lo | size_hi << 16) != s->written) return fail(z, s, "incorrect length check");
  s->mode = DONE;
  return 1;
}

int inflateInit2(z_streamp z, int windowBits) {
  if (z == NULL) return Z_STREAM_ERROR;
  z->msg = NULL;
  z->total_in = z->total_out = 0;
  z->state = NULL;
  if (windowBits != 16 + MAX_WBITS) return Z_STREAM_ERROR;
  struct korvo_inflate_state* s = malloc(sizeof *s);
  if (s == NULL) return Z_MEM_ERROR;
  if (crc_table[1] == 0) crc_make_table();
  s->mode = HEADER;
  s->bits = 0;
  s->bit_count = 0;
  s->last = 0;
  s->stored = s->copy = s->distance = 0;
  s->crc = 0xFFFFFFFFu;
  s->written = 0;
  s->window_at = s->window_have = 0;
  z->state = s;
  return Z_OK;
}

int inflate(z_streamp z, int flush) {
  (void)flush;
  if (z == NULL || z->state == NULL || z->next_out == NULL) return Z_STREAM_ERROR;
  struct korvo_inflate_state* s = z->state;
  uInt in_before = z->avail_in, out_before = z->avail_out;
  for (;;) {
    enum mode before = s->mode;
    switch (s->mode) {
      case HEADER:
        header(z, s);
        break;
      case BLOCK:
        block_header(z, s);
        break;
      case STORED:
        copy_stored(z, s);
        break;
      case CODES:
        copy_match(z, s);
        if (s->copy == 0) codes(z, s);
        break;
      case TRAILER:
        trailer(z, s);
        break;
      case DONE:
        return Z_STREAM_END;
      case BAD:
        return Z_DATA_ERROR;
      case SHORT:
        return z->avail_in != in_before || z->avail_out != out_before ? Z_OK : Z_BUF_ERROR;
    }
    if (s->mode == before && z->avail_out == 0) return Z_OK; /* no room left */
  }
}

int inflateEnd(z_streamp z) {
  if (z == NULL || z->state == NULL) return Z_STREAM_ERROR;
  free(z->state);
  z->state = NULL;
  return Z_OK;
}
