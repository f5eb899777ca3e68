/* The web build's inflater one call at a time, for fuzz_inflate.cpp, which
** drives zlib beside it. Built against the web build's zlib.h with the
** inflater's names changed, so that zlib itself can be linked in too. */
#include "web_inflate_steps.h"

#include <stdlib.h>
#include <string.h>

#include "zlib.h"

struct web_stream {
  z_stream z;
};

struct web_stream* web_stream_open(const unsigned char* in, size_t size) {
  struct web_stream* s = malloc(sizeof *s);
  if (s == NULL) return NULL;
  memset(s, 0, sizeof *s);
  if (inflateInit2(&s->z, 16 + MAX_WBITS) != Z_OK) {
    free(s);
    return NULL;
  }
  s->z.next_in = in;
  s->z.avail_in = (uInt)size;
  return s;
}

int web_stream_step(struct web_stream* s, unsigned char* out, unsigned room, unsigned* produced) {
  s->z.next_out = out;
  s->z.avail_out = room;
  int status = inflate(&s->z, Z_NO_FLUSH);
  *produced = room - s->z.avail_out;
  return status;
}

void web_stream_facts(const struct web_stream* s, const char** message, unsigned long* total_in,
                      unsigned* avail_in) {
  *message = s->z.msg;
  *total_in = s->z.total_in;
  *avail_in = s->z.avail_in;
}

void web_stream_close(struct web_stream* s) {
  inflateEnd(&s->z);
  free(s);
}
