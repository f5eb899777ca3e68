/*
** zlib.h for korvo's WebAssembly build: the part of zlib's inflate interface
** that the VGM reader calls (a gzip member inflated into chunks of output),
** over korvo's own inflater in ../inflate.c. WebAssembly has no system zlib,
** and the build downloads nothing, so the gzip layer is carried here. It
** takes what zlib takes, reports what zlib reports (its status codes, and
** its message texts for the same faults), and with windowBits 16 + 15 it
** reads only the gzip wrapper, as zlib does then.
**
** One limit: the whole compressed stream must come in one piece (as the
** reader gives it). When the input runs out before the end of the member,
** inflate returns Z_BUF_ERROR from then on.
*/
#ifndef KORVO_WEB_ZLIB_H
#define KORVO_WEB_ZLIB_H

#ifdef __cplusplus
extern "C" {
#endif

typedef unsigned char Bytef;
typedef unsigned int uInt;
typedef unsigned long uLong;

typedef struct z_stream_s {
  const Bytef* next_in;
  uInt avail_in;
  uLong total_in;
  Bytef* next_out;
  uInt avail_out;
  uLong total_out;
  const char* msg;
  struct korvo_inflate_state* state;
} z_stream;
typedef z_stream* z_streamp;

#define Z_OK 0
#define Z_STREAM_END 1
#define Z_STREAM_ERROR (-2)
#define Z_DATA_ERROR (-3)
#define Z_MEM_ERROR (-4)
#define Z_BUF_ERROR (-5)
#define Z_NO_FLUSH 0
#define MAX_WBITS 15

/* Only windowBits 16 + MAX_WBITS (a gzip member, a 32 KiB window). */
int inflateInit2(z_streamp stream, int windowBits);
int inflate(z_streamp stream, int flush);
int inflateEnd(z_streamp stream);

#ifdef __cplusplus
}
#endif

#endif
