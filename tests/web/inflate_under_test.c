/* Runs the web build's inflater over a whole gzip stream, as the VGM
** reader drives it, for the comparison with zlib in inflate_test.cpp. */
#include "inflate_under_test.h"

#include <string.h>

#include "zlib.h"

int web_gunzip(const unsigned char* in, size_t size, size_t chunk, struct gunzip_result* result,
               void (*sink)(void* context, const unsigned char* data, size_t size), void* context) {
  unsigned char buffer[65536];
  z_stream stream;
  memset(&stream, 0, sizeof stream);
  int status = inflateInit2(&stream, 16 + MAX_WBITS);
  if (status != Z_OK) return status;
  if (chunk > sizeof buffer) chunk = sizeof buffer;
  stream.next_in = in;
  stream.avail_in = (uInt)size;
  for (;;) {
    stream.next_out = buffer;
    stream.avail_out = (uInt)chunk;
    status = inflate(&stream, Z_NO_FLUSH);
    sink(context, buffer, chunk - stream.avail_out);
    if (status == Z_STREAM_END || (status != Z_OK && status != Z_BUF_ERROR)) break;
    if (status == Z_BUF_ERROR && stream.avail_in == 0) break;
  }
  result->message = stream.msg;
  result->total_in = stream.total_in;
  result->avail_in = stream.avail_in;
  inflateEnd(&stream);
  return status;
}
