/* The web build's inflater over a whole gzip stream, one inflate call at a
** time (see web_inflate_steps.c). */
#ifndef KORVO_WEB_INFLATE_STEPS_H
#define KORVO_WEB_INFLATE_STEPS_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

struct web_stream;

/* A stream over `size` bytes at `in` (which must outlive it), or NULL. */
struct web_stream* web_stream_open(const unsigned char* in, size_t size);
/* One inflate call with `room` bytes at `out`; returns its status and sets
** *produced to the bytes it wrote. */
int web_stream_step(struct web_stream* s, unsigned char* out, unsigned room, unsigned* produced);
/* The stream's message (NULL for none), input read and input left. */
void web_stream_facts(const struct web_stream* s, const char** message, unsigned long* total_in,
                      unsigned* avail_in);
void web_stream_close(struct web_stream* s);

#ifdef __cplusplus
}
#endif

#endif
