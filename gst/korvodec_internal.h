/* korvodec's own parts, shared by its two files: the element's state, the
** sample and time conversions, and what korvodec_seek.c (seeks and
** queries on the source pad) and korvodec.c (the rest) give each other. */
#ifndef KORVODEC_INTERNAL_H
#define KORVODEC_INTERNAL_H

#include <korvo.h>

#include "korvo_gst.h"
#include <gst/base/gstadapter.h>

G_BEGIN_DECLS

GST_DEBUG_CATEGORY_EXTERN(korvo_dec_debug);

/*
** The element's state. The song is made on the thread that reads the end of
** the file (upstream's streaming thread, or the sink pad's task), rendered on the source pad's task, seeked from
** the thread that sends the seek and asked for its length from any thread;
** `lock` keeps these calls from overlapping, as libkorvo requires, and
** guards every field below it. It is never held while pushing downstream.
*/
struct _KorvoDec {
  GstElement parent;
  GstPad* sinkpad;
  GstPad* srcpad;
  GstAdapter* adapter; /* the file as it arrives, until it is opened */

  GMutex lock;
  korvo_song* song;
  gint repeat;
  guint channel_mask; /* the library's channel bits heard */
  gint stereo_width;  /* 0: mono output; 1..100: stereo at that width */
  gint caps_channels; /* the channels of the caps pushed last (0: none yet) */
  gboolean streaming; /* the source pad is active, so its task may start */
  gboolean refused;   /* the file was refused: the rest of it is dropped */
  GstSegment segment; /* TIME; position is the end of the last buffer pushed */
  gint64 stop_sample; /* the segment's end in samples, -1 for none */
  guint32 seqnum;     /* of the seek the segment comes from */
  gboolean need_caps; /* caps, segment and tags go out before the next buffer */
  gboolean need_segment;
  gboolean discont; /* the next buffer follows a seek */
  GstTagList* pending_tags;
};

#define KORVO_TYPE_DEC (korvo_dec_get_type())
G_DECLARE_FINAL_TYPE(KorvoDec, korvo_dec, KORVO, DEC, GstElement)

/* Sample positions and stream time. A sample's time stamp is its position
** scaled down; the sample a time stands for is the first one whose time
** stamp is not before it, so that a seek to a buffer's time stamp lands on
** that buffer's first sample. */
static inline GstClockTime korvo_sample_time(gint64 sample) {
  return gst_util_uint64_scale_int((guint64)sample, GST_SECOND, KORVO_SAMPLE_RATE);
}

static inline gint64 korvo_time_sample(GstClockTime time) {
  return (gint64)gst_util_uint64_scale_int_ceil(time, KORVO_SAMPLE_RATE, GST_SECOND);
}

/* Starts the source pad's task unless the pad is inactive or on its way
** there: a task started on a stopped pad would pause at its first push and
** keep the pad from ever being freed. Takes the lock. */
gboolean korvo_dec_start_task(KorvoDec* self);

/* The source pad's event (seeks) and query (duration, position, seeking)
** functions. */
gboolean korvo_dec_src_event(GstPad* pad, GstObject* parent, GstEvent* event);
gboolean korvo_dec_src_query(GstPad* pad, GstObject* parent, GstQuery* query);

G_END_DECLS

#endif /* KORVODEC_INTERNAL_H */
