/* The type finders: a KOB module by its magic, a VGM log by its magic or,
** gzip-compressed, by the magic its first inflated bytes hold. What the
** bytes are is libkorvo's to say (korvo_probe); the type finders only get
** enough of them. */
#include <korvo.h>

#include "korvo_gst.h"

/* A module header runs up to its flags byte at offset 17. */
#define KOB_HEADER_BYTES 18
/* The most of a gzip stream inflated to look for the log's magic: the gzip
** header (which may carry a file name and a comment) and the first block's
** code tables fit in it. */
#define GZIP_PEEK_BYTES 4096

static void kob_type_find(GstTypeFind* tf, gpointer caps) {
  const guint8* data = gst_type_find_peek(tf, 0, 4);
  if (data == NULL || korvo_probe(data, 4) != KORVO_FORMAT_KOB) return;
  /* The magic with a whole header is a module; the magic alone is most
  ** likely a cut one, which korvodec then refuses with the reason. */
  guint probability = gst_type_find_peek(tf, 0, KOB_HEADER_BYTES) != NULL ? GST_TYPE_FIND_MAXIMUM
                                                                          : GST_TYPE_FIND_POSSIBLE;
  gst_type_find_suggest(tf, probability, (GstCaps*)caps);
}

/* The bytes to look at of a gzip stream: GZIP_PEEK_BYTES, or all of a
** shorter file. When the length is unknown, the most that can be peeked is
** found by halving and then narrowing down to within 16 bytes. */
static const guint8* peek_gzip(GstTypeFind* tf, guint* size) {
  guint64 length = gst_type_find_get_length(tf);
  guint want = GZIP_PEEK_BYTES;
  if (length > 0 && length < want) want = (guint)length;
  const guint8* data = gst_type_find_peek(tf, 0, want);
  if (data != NULL) {
    *size = want;
    return data;
  }
  guint fails = want;
  guint works = 0;
  for (guint half = want / 2; half >= 18 && works == 0; half /= 2) {
    if (gst_type_find_peek(tf, 0, half) != NULL)
      works = half;
    else
      fails = half;
  }
  if (works == 0) return NULL;
  while (fails - works > 16) {
    guint middle = works + (fails - works) / 2;
    if (gst_type_find_peek(tf, 0, middle) != NULL)
      works = middle;
    else
      fails = middle;
  }
  *size = works;
  return gst_type_find_peek(tf, 0, works);
}

static void vgm_type_find(GstTypeFind* tf, gpointer caps) {
  const guint8* data = gst_type_find_peek(tf, 0, 4);
  if (data == NULL) return;
  if (korvo_probe(data, 4) == KORVO_FORMAT_VGM) {
    gst_type_find_suggest(tf, GST_TYPE_FIND_MAXIMUM, (GstCaps*)caps);
    return;
  }
  /* Only a gzip stream (magic 1f 8b, method 8: deflate) may hold a log;
  ** any other gzip file is left to the other type finders. */
  if (data[0] != 0x1f || data[1] != 0x8b || data[2] != 8) return;
  guint size = 0;
  const guint8* stream = peek_gzip(tf, &size);
  if (stream != NULL && korvo_probe(stream, size) == KORVO_FORMAT_VGZ)
    gst_type_find_suggest(tf, GST_TYPE_FIND_MAXIMUM, (GstCaps*)caps);
}

static gboolean register_one(GstPlugin* plugin, const gchar* name, GstTypeFindFunction func,
                             const gchar* extensions, const gchar* media_type) {
  GstCaps* caps = gst_caps_new_empty_simple(media_type);
  /* The type finder keeps the caps as its own; they are also the data
  ** each call suggests. */
  gboolean ok = gst_type_find_register(plugin, name, GST_RANK_PRIMARY, func, extensions, caps, caps,
                                       (GDestroyNotify)gst_caps_unref);
  if (!ok) gst_caps_unref(caps);
  return ok;
}

gboolean korvo_typefind_register(GstPlugin* plugin) {
  return register_one(plugin, "kob", kob_type_find, "kob", KORVO_GST_KOB_CAPS) &&
         register_one(plugin, "vgm", vgm_type_find, "vgm,vgz", KORVO_GST_VGM_CAPS);
}
