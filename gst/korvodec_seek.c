/* korvodec's source pad: seeks in time or in samples, to the exact sample,
** flushing or not, and the queries for duration, position and seeking. */
#include "korvodec_internal.h"

#define GST_CAT_DEFAULT korvo_dec_debug

/* A sample count in `format` (TIME or DEFAULT), -1 for another format. */
static gint64 in_format(gint64 samples, GstFormat format) {
  if (format == GST_FORMAT_DEFAULT) return samples;
  if (format == GST_FORMAT_TIME) return (gint64)korvo_sample_time(samples);
  return -1;
}

/* The song's length in samples, -1 when there is no song yet or it repeats
** forever. Called with the lock held. */
static gint64 duration_locked(KorvoDec* self) {
  return self->song != NULL ? korvo_duration(self->song) : -1;
}

/* A seek in time (or in samples, DEFAULT), forward only, always to the
** exact sample. Flushing seeks drop what is queued downstream; others wait
** for the buffer under way and continue the running time. */
static gboolean korvo_dec_seek(KorvoDec* self, GstEvent* event) {
  gdouble rate;
  GstFormat format;
  GstSeekFlags flags;
  GstSeekType start_type, stop_type;
  gint64 start, stop;
  gst_event_parse_seek(event, &rate, &format, &flags, &start_type, &start, &stop_type, &stop);
  if (format == GST_FORMAT_DEFAULT) {
    if (start_type != GST_SEEK_TYPE_NONE && start >= 0) start = (gint64)korvo_sample_time(start);
    if (stop_type != GST_SEEK_TYPE_NONE && stop >= 0) stop = (gint64)korvo_sample_time(stop);
  } else if (format != GST_FORMAT_TIME) {
    GST_DEBUG_OBJECT(self, "refusing a seek in %s", gst_format_get_name(format));
    return FALSE;
  }
  if (rate <= 0.0) {
    GST_DEBUG_OBJECT(self, "refusing a seek at rate %f: the song plays forward only", rate);
    return FALSE;
  }
  /* A seek the segment cannot take (a start past the stop, say) is refused
  ** before anything stops. */
  if (start_type == GST_SEEK_TYPE_SET && stop_type == GST_SEEK_TYPE_SET && stop >= 0 &&
      start > stop)
    return FALSE;
  g_mutex_lock(&self->lock);
  GstSegment trial = self->segment;
  gboolean open = self->song != NULL;
  g_mutex_unlock(&self->lock);
  if (!open || !gst_segment_do_seek(&trial, rate, GST_FORMAT_TIME, flags, start_type, start,
                                    stop_type, stop, NULL))
    return FALSE;

  guint32 seqnum = gst_event_get_seqnum(event);
  gboolean flush = (flags & GST_SEEK_FLAG_FLUSH) != 0;
  if (flush) {
    GstEvent* flush_start = gst_event_new_flush_start();
    gst_event_set_seqnum(flush_start, seqnum);
    gst_pad_push_event(self->srcpad, flush_start);
  } else {
    gst_pad_pause_task(self->srcpad);
  }
  /* With the stream lock the task is stopped between two buffers. The song
  ** may have gone meanwhile, with a change to READY. */
  GST_PAD_STREAM_LOCK(self->srcpad);
  g_mutex_lock(&self->lock);
  if (self->song == NULL) {
    g_mutex_unlock(&self->lock);
    GST_PAD_STREAM_UNLOCK(self->srcpad);
    return FALSE;
  }
  GstSegment segment = self->segment;
  gst_segment_do_seek(&segment, rate, GST_FORMAT_TIME, flags, start_type, start, stop_type, stop,
                      NULL);
  gint64 target = korvo_time_sample(segment.position);
  gint64 duration = duration_locked(self);
  if (duration >= 0 && target > duration) target = duration;
  korvo_seek(self->song, target);
  GstClockTime at = korvo_sample_time(target);
  if (start_type != GST_SEEK_TYPE_NONE) {
    segment.start = at;
    segment.time = at;
  }
  segment.position = at;
  self->segment = segment;
  self->stop_sample = GST_CLOCK_TIME_IS_VALID(segment.stop) ? korvo_time_sample(segment.stop) : -1;
  self->seqnum = seqnum;
  self->need_segment = TRUE;
  self->discont = TRUE;
  g_mutex_unlock(&self->lock);
  GST_DEBUG_OBJECT(self, "seek to sample %" G_GINT64_FORMAT, target);

  if (flush) {
    GstEvent* flush_stop = gst_event_new_flush_stop(TRUE);
    gst_event_set_seqnum(flush_stop, seqnum);
    gst_pad_push_event(self->srcpad, flush_stop);
  }
  if ((flags & GST_SEEK_FLAG_SEGMENT) != 0) {
    GstMessage* message =
        gst_message_new_segment_start(GST_OBJECT(self), GST_FORMAT_TIME, (gint64)at);
    gst_message_set_seqnum(message, seqnum);
    gst_element_post_message(GST_ELEMENT(self), message);
  }
  korvo_dec_start_task(self);
  GST_PAD_STREAM_UNLOCK(self->srcpad);
  return TRUE;
}

gboolean korvo_dec_src_event(GstPad* pad, GstObject* parent, GstEvent* event) {
  KorvoDec* self = KORVO_DEC(parent);
  if (GST_EVENT_TYPE(event) == GST_EVENT_SEEK) {
    gboolean done = korvo_dec_seek(self, event);
    gst_event_unref(event);
    return done;
  }
  return gst_pad_event_default(pad, parent, event);
}

/* Duration, position and seekability, in time and in samples. */
gboolean korvo_dec_src_query(GstPad* pad, GstObject* parent, GstQuery* query) {
  KorvoDec* self = KORVO_DEC(parent);
  GstFormat format;
  switch (GST_QUERY_TYPE(query)) {
    case GST_QUERY_DURATION: {
      gst_query_parse_duration(query, &format, NULL);
      g_mutex_lock(&self->lock);
      gint64 samples = duration_locked(self);
      g_mutex_unlock(&self->lock);
      gint64 value = samples >= 0 ? in_format(samples, format) : -1;
      if (value < 0) return FALSE;
      gst_query_set_duration(query, format, value);
      return TRUE;
    }
    case GST_QUERY_POSITION: {
      gst_query_parse_position(query, &format, NULL);
      g_mutex_lock(&self->lock);
      gboolean open = self->song != NULL;
      guint64 time =
          gst_segment_to_stream_time(&self->segment, GST_FORMAT_TIME, self->segment.position);
      g_mutex_unlock(&self->lock);
      if (!open || !GST_CLOCK_TIME_IS_VALID(time)) return FALSE;
      gint64 value = format == GST_FORMAT_DEFAULT ? korvo_time_sample(time)
                     : format == GST_FORMAT_TIME  ? (gint64)time
                                                  : -1;
      if (value < 0) return FALSE;
      gst_query_set_position(query, format, value);
      return TRUE;
    }
    case GST_QUERY_SEEKING: {
      gst_query_parse_seeking(query, &format, NULL, NULL, NULL);
      if (format != GST_FORMAT_TIME && format != GST_FORMAT_DEFAULT) break;
      g_mutex_lock(&self->lock);
      gboolean open = self->song != NULL;
      gint64 samples = duration_locked(self);
      g_mutex_unlock(&self->lock);
      gst_query_set_seeking(query, format, open, 0, samples >= 0 ? in_format(samples, format) : -1);
      return TRUE;
    }
    default:
      break;
  }
  return gst_pad_query_default(pad, parent, query);
}
