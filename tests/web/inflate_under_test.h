/* The web build's inflater, driven over a whole stream (see
** inflate_under_test.c). */
#ifndef KORVO_INFLATE_UNDER_TEST_H
#define KORVO_INFLATE_UNDER_TEST_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

struct gunzip_result {
  const char* message;
  unsigned long total_in;
  unsigned avail_in;
};

/* Inflates `size` bytes at `in` with `chunk` bytes of output room a call,
** passing each call's output to `sink`; returns the last status. */
int web_gunzip(const unsigned char* in, size_t size, size_t chunk, struct gunzip_result* result,
               void (*sink)(void* context, const unsigned char* data, size_t size), void* context);

#ifdef __cplusplus
}
#endif

#endif
