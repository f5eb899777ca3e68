/* korvodec: reads a whole module (or register log) from upstream, opens it
** with libkorvo and pushes its samples, 16-bit at 44100 Hz, mono or (with a
** stereo width above 0) stereo, from a task on the source pad, with time
** stamps, duration, seeking, tags and EOS; a channel mask mutes channels.
** Where upstream can be read at will (a file) the element pulls the file
** itself, from a task on its sink pad; elsewhere it collects what upstream
** pushes until the end of the stream. */
#include <string.h>

#include "korvodec_internal.h"

GST_DEBUG_CATEGORY(korvo_dec_debug);
#define GST_CAT_DEFAULT korvo_dec_debug

/* Samples each pushed buffer holds (the last one of a song may hold fewer):
** about 46 ms, short enough that a seek or a state change is quick. */
#define BUFFER_SAMPLES 2048
#define REPEAT_DEFAULT 0
#define CHANNEL_MASK_DEFAULT KORVO_ALL_CHANNELS
#define STEREO_WIDTH_DEFAULT 0

enum { PROP_0, PROP_REPEAT, PROP_CHANNEL_MASK, PROP_STEREO_WIDTH };

G_DEFINE_TYPE(KorvoDec, korvo_dec, GST_TYPE_ELEMENT)

static GstStaticPadTemplate sink_template =
    GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS,
                            GST_STATIC_CAPS(KORVO_GST_KOB_CAPS "; " KORVO_GST_VGM_CAPS));

#define KORVO_DEC_SRC_CAPS                                                                \
  "audio/x-raw, format = (string) S16LE, rate = (int) 44100, channels = (int) [ 1, 2 ], " \
  "layout = (string) interleaved"
static GstStaticPadTemplate src_template = GST_STATIC_PAD_TEMPLATE(
    "src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS(KORVO_DEC_SRC_CAPS));

/* The tags of the stream: the song's texts, and what it was made from. */
static GstTagList* song_tags(const korvo_info* info) {
  GstTagList* tags = gst_tag_list_new_empty();
  gboolean log = info->format == KORVO_FORMAT_VGM;
  gst_tag_list_add(tags, GST_TAG_MERGE_REPLACE, GST_TAG_CONTAINER_FORMAT,
                   log ? "VGM register log" : "KOB module", GST_TAG_AUDIO_CODEC,
                   log ? "YM3812 register log" : "KOB FM tracker module (YM3812)", NULL);
  const struct {
    const char* tag;
    const char* text;
  } texts[] = {{GST_TAG_TITLE, info->title},
               {GST_TAG_ARTIST, info->author},
               {GST_TAG_ALBUM, info->game},
               {GST_TAG_COMMENT, info->notes}};
  for (size_t i = 0; i < G_N_ELEMENTS(texts); ++i) {
    if (texts[i].text != NULL && texts[i].text[0] != '\0')
      gst_tag_list_add(tags, GST_TAG_MERGE_REPLACE, texts[i].tag, texts[i].text, NULL);
  }
  gst_tag_list_set_scope(tags, GST_TAG_SCOPE_GLOBAL);
  return tags;
}

/* Posts the error for a file libkorvo refuses: its line, which names what
** is wrong and where, is the message. */
static void post_refusal(KorvoDec* self, int status, const char* line) {
  gint code = status == KORVO_ERROR_FORMAT ? GST_STREAM_ERROR_WRONG_TYPE : GST_STREAM_ERROR_DECODE;
  gchar* text = g_strdup(line[0] != '\0' ? line : korvo_status_text(status));
  gchar* debug =
      g_strdup_printf("libkorvo refuses the file: %s (%d)", korvo_status_text(status), status);
  gst_element_message_full(GST_ELEMENT(self), GST_MESSAGE_ERROR, GST_STREAM_ERROR, code, text,
                           debug, __FILE__, GST_FUNCTION, __LINE__);
}

/* A file larger than libkorvo takes: refused, and nothing of it kept. */
static void refuse_large(KorvoDec* self) {
  gst_adapter_clear(self->adapter);
  g_mutex_lock(&self->lock);
  self->refused = TRUE;
  g_mutex_unlock(&self->lock);
  GST_ELEMENT_ERROR(
      self, STREAM, DECODE,
      ("The file is larger than %u bytes, the most korvo plays", (unsigned)KORVO_MAX_FILE_BYTES),
      (NULL));
}

static void korvo_dec_loop(GstPad* pad);

/* Opens the collected file and starts the task; a refused file posts an
** error, is marked refused and gives FALSE. Runs on the thread that came to
** the file's end: upstream's streaming thread, or the sink pad's task. */
static gboolean korvo_dec_open(KorvoDec* self) {
  gsize size = gst_adapter_available(self->adapter);
  char line[512] = "";
  korvo_song* song = NULL;
  /* The file may have come in pieces; mapping the adapter joins them. */
  static const guint8 empty[1] = {0};
  const guint8* data = size > 0 ? gst_adapter_map(self->adapter, size) : empty;
  int status = korvo_open_memory(data, size, &song, line, sizeof line);
  if (size > 0) gst_adapter_unmap(self->adapter);
  gst_adapter_clear(self->adapter);
  if (status != KORVO_OK) {
    post_refusal(self, status, line);
    g_mutex_lock(&self->lock);
    self->refused = TRUE;
    g_mutex_unlock(&self->lock);
    return FALSE;
  }
  korvo_info info;
  korvo_get_info(song, &info);
  GstTagList* tags = song_tags(&info);

  g_mutex_lock(&self->lock);
  korvo_set_repeat(song, self->repeat);
  korvo_set_channel_mask(song, self->channel_mask);
  if (self->stereo_width > 0) korvo_set_stereo_width(song, self->stereo_width);
  self->song = song;
  gst_segment_init(&self->segment, GST_FORMAT_TIME);
  gint64 duration = korvo_duration(song);
  if (duration >= 0) self->segment.duration = korvo_sample_time(duration);
  self->stop_sample = -1;
  self->seqnum = gst_util_seqnum_next();
  self->need_caps = TRUE;
  self->need_segment = TRUE;
  self->discont = TRUE;
  if (self->pending_tags != NULL) gst_tag_list_unref(self->pending_tags);
  self->pending_tags = tags;
  g_mutex_unlock(&self->lock);

  GST_INFO_OBJECT(self, "opened %" G_GSIZE_FORMAT " bytes, %" G_GINT64_FORMAT " samples", size,
                  duration);
  gst_element_post_message(GST_ELEMENT(self), gst_message_new_duration_changed(GST_OBJECT(self)));
  korvo_dec_start_task(self);
  return TRUE;
}

gboolean korvo_dec_start_task(KorvoDec* self) {
  g_mutex_lock(&self->lock);
  gboolean started =
      self->streaming &&
      gst_pad_start_task(self->srcpad, (GstTaskFunction)korvo_dec_loop, self->srcpad, NULL);
  g_mutex_unlock(&self->lock);
  return started;
}

/* A stream start, unless upstream's has gone on already (in push mode). */
static void push_stream_start(KorvoDec* self) {
  GstEvent* start = gst_pad_get_sticky_event(self->srcpad, GST_EVENT_STREAM_START, 0);
  if (start != NULL) {
    gst_event_unref(start);
    return;
  }
  gchar* id = gst_pad_create_stream_id(self->srcpad, GST_ELEMENT(self), NULL);
  gst_pad_push_event(self->srcpad, gst_event_new_stream_start(id));
  g_free(id);
}

/* The caps of `channels` (1 or 2) channels: the template's, fixed. */
static GstCaps* output_caps(gint channels) {
  GstCaps* caps = gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, "S16LE", "rate",
                                      G_TYPE_INT, KORVO_SAMPLE_RATE, "channels", G_TYPE_INT,
                                      channels, "layout", G_TYPE_STRING, "interleaved", NULL);
  if (channels == 2)
    gst_caps_set_simple(caps, "channel-mask", GST_TYPE_BITMASK, (guint64)0x3, NULL);
  return caps;
}

/* The sticky events that must precede the next buffer: caps once after the
** file is opened (and again when the stereo width moves between 0 and
** above), the segment after that and after each seek, the tags. A stream
** that came without a stream start (pull mode) gets one first. The
** buffers that follow have the channels of the caps pushed here. */
static void push_stream_events(KorvoDec* self) {
  g_mutex_lock(&self->lock);
  gboolean caps = self->need_caps;
  gint channels = self->stereo_width > 0 ? 2 : 1;
  if (caps) self->caps_channels = channels;
  GstEvent* segment = NULL;
  if (self->need_segment) {
    segment = gst_event_new_segment(&self->segment);
    gst_event_set_seqnum(segment, self->seqnum);
  }
  GstTagList* tags = self->pending_tags;
  self->pending_tags = NULL;
  self->need_caps = FALSE;
  self->need_segment = FALSE;
  g_mutex_unlock(&self->lock);

  if (caps) {
    push_stream_start(self);
    GstCaps* raw = output_caps(channels);
    gst_pad_push_event(self->srcpad, gst_event_new_caps(raw));
    gst_caps_unref(raw);
  }
  if (segment != NULL) gst_pad_push_event(self->srcpad, segment);
  if (tags != NULL) gst_pad_push_event(self->srcpad, gst_event_new_tag(tags));
}

/* The end of the segment: EOS, or segment-done when the seek asked for it. */
static void push_segment_end(KorvoDec* self) {
  g_mutex_lock(&self->lock);
  gboolean segment_seek = (self->segment.flags & GST_SEGMENT_FLAG_SEGMENT) != 0;
  gint64 position = (gint64)self->segment.position;
  guint32 seqnum = self->seqnum;
  g_mutex_unlock(&self->lock);
  if (segment_seek) {
    GstMessage* message = gst_message_new_segment_done(GST_OBJECT(self), GST_FORMAT_TIME, position);
    gst_message_set_seqnum(message, seqnum);
    gst_element_post_message(GST_ELEMENT(self), message);
    GstEvent* done = gst_event_new_segment_done(GST_FORMAT_TIME, position);
    gst_event_set_seqnum(done, seqnum);
    gst_pad_push_event(self->srcpad, done);
  } else {
    GstEvent* eos = gst_event_new_eos();
    gst_event_set_seqnum(eos, seqnum);
    gst_pad_push_event(self->srcpad, eos);
  }
}

/* Renders the next buffer, or returns NULL at the end of the song or of
** the segment. Its time stamps come from the song's own position. */
static GstBuffer* render_buffer(KorvoDec* self) {
  g_mutex_lock(&self->lock);
  gint64 position = korvo_position(self->song);
  gint64 count = BUFFER_SAMPLES;
  if (self->stop_sample >= 0 && self->stop_sample - position < count)
    count = MAX(self->stop_sample - position, 0);
  GstBuffer* buffer = NULL;
  size_t rendered = 0;
  const gsize frame = (gsize)self->caps_channels * sizeof(int16_t);
  if (count > 0) {
    buffer = gst_buffer_new_allocate(NULL, (gsize)count * frame, NULL);
    GstMapInfo map;
    gst_buffer_map(buffer, &map, GST_MAP_WRITE);
    int16_t* samples = (int16_t*)map.data;
    rendered = self->caps_channels == 2 ? korvo_render_stereo(self->song, samples, (size_t)count)
                                        : korvo_render(self->song, samples, (size_t)count);
#if G_BYTE_ORDER == G_BIG_ENDIAN
    for (size_t i = 0; i < rendered * (size_t)self->caps_channels; ++i)
      ((guint16*)map.data)[i] = GUINT16_SWAP_LE_BE(((guint16*)map.data)[i]);
#endif
    gst_buffer_unmap(buffer, &map);
  }
  if (rendered == 0) {
    g_mutex_unlock(&self->lock);
    if (buffer != NULL) gst_buffer_unref(buffer);
    return NULL;
  }
  gst_buffer_set_size(buffer, rendered * frame);
  gint64 end = position + (gint64)rendered;
  GST_BUFFER_PTS(buffer) = korvo_sample_time(position);
  GST_BUFFER_DURATION(buffer) = korvo_sample_time(end) - korvo_sample_time(position);
  GST_BUFFER_OFFSET(buffer) = (guint64)position;
  GST_BUFFER_OFFSET_END(buffer) = (guint64)end;
  if (self->discont) GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DISCONT);
  self->discont = FALSE;
  self->segment.position = korvo_sample_time(end);
  g_mutex_unlock(&self->lock);
  return buffer;
}

/* The source pad's task: one buffer a turn. It pauses itself at the end
** (a seek starts it again) and on a downstream failure. */
static void korvo_dec_loop(GstPad* pad) {
  KorvoDec* self = KORVO_DEC(GST_PAD_PARENT(pad));
  push_stream_events(self);
  GstBuffer* buffer = render_buffer(self);
  if (buffer == NULL) {
    GST_DEBUG_OBJECT(self, "end of the song or segment");
    gst_pad_pause_task(pad);
    push_segment_end(self);
    return;
  }
  GstFlowReturn flow = gst_pad_push(pad, buffer);
  if (flow == GST_FLOW_OK) return;
  GST_DEBUG_OBJECT(self, "pausing: %s", gst_flow_get_name(flow));
  gst_pad_pause_task(pad);
  if (flow == GST_FLOW_EOS) {
    push_segment_end(self);
  } else if (flow == GST_FLOW_NOT_LINKED || flow < GST_FLOW_EOS) {
    GST_ELEMENT_FLOW_ERROR(self, flow);
    gst_pad_push_event(pad, gst_event_new_eos());
  }
}

/* Adds a piece of the file to the adapter; a file larger than libkorvo
** takes is refused as soon as it is known to be, and nothing of it is kept.
** Takes the buffer. */
static GstFlowReturn collect(KorvoDec* self, GstBuffer* buffer) {
  if (gst_adapter_available(self->adapter) + gst_buffer_get_size(buffer) > KORVO_MAX_FILE_BYTES) {
    gst_buffer_unref(buffer);
    refuse_large(self);
    return GST_FLOW_ERROR;
  }
  gst_adapter_push(self->adapter, buffer);
  return GST_FLOW_OK;
}

/* Push mode: the file as upstream sends it. A file refused while it still
** arrives ends the stream downstream at once: upstream's own end may never
** come through (a queue in between drops it after the error). */
static GstFlowReturn korvo_dec_chain(GstPad* pad, GstObject* parent, GstBuffer* buffer) {
  (void)pad;
  KorvoDec* self = KORVO_DEC(parent);
  g_mutex_lock(&self->lock);
  gboolean open = self->song != NULL;
  gboolean refused = self->refused;
  g_mutex_unlock(&self->lock);
  if (open || refused) {
    gst_buffer_unref(buffer);
    return open ? GST_FLOW_EOS : GST_FLOW_ERROR;
  }
  GstFlowReturn flow = collect(self, buffer);
  if (flow == GST_FLOW_ERROR) {
    push_stream_start(self);
    gst_pad_push_event(self->srcpad, gst_event_new_eos());
  }
  return flow;
}

/* Pieces asked of upstream at a time when it does not tell the file's size. */
#define PULL_PIECE_BYTES (64 * 1024)

/* Pull mode: reads the file from its start to its end into the adapter: in
** one piece when upstream tells its size, else piece by piece until the
** end. A size above the limit is refused before anything is read. */
static GstFlowReturn pull_file(KorvoDec* self) {
  gint64 size = -1;
  if (!gst_pad_peer_query_duration(self->sinkpad, GST_FORMAT_BYTES, &size)) size = -1;
  if (size > (gint64)KORVO_MAX_FILE_BYTES) {
    refuse_large(self);
    return GST_FLOW_ERROR;
  }
  guint64 offset = 0;
  for (;;) {
    guint piece = size >= 0 ? (guint)MAX(size - (gint64)offset, 1) : PULL_PIECE_BYTES;
    GstBuffer* buffer = NULL;
    GstFlowReturn flow = gst_pad_pull_range(self->sinkpad, offset, piece, &buffer);
    if (flow == GST_FLOW_EOS) return GST_FLOW_OK;
    if (flow != GST_FLOW_OK) return flow;
    gsize got = gst_buffer_get_size(buffer);
    if (got == 0) {
      gst_buffer_unref(buffer);
      return GST_FLOW_OK;
    }
    flow = collect(self, buffer);
    if (flow != GST_FLOW_OK) return flow;
    offset += got;
    if (size >= 0 && offset >= (guint64)size) return GST_FLOW_OK;
  }
}

/* The sink pad's task in pull mode: one turn reads and opens the file, then
** the task pauses for good. Downstream's stream ends after a refusal or a
** failed read; a read cut short by the pad's deactivation ends quietly. */
static void korvo_dec_pull_loop(GstPad* sinkpad) {
  KorvoDec* self = KORVO_DEC(GST_PAD_PARENT(sinkpad));
  GstFlowReturn flow = pull_file(self);
  gst_pad_pause_task(sinkpad);
  if (flow == GST_FLOW_FLUSHING) return;
  if (flow == GST_FLOW_OK && korvo_dec_open(self)) return;
  if (flow != GST_FLOW_OK && flow != GST_FLOW_ERROR) GST_ELEMENT_FLOW_ERROR(self, flow);
  push_stream_start(self);
  gst_pad_push_event(self->srcpad, gst_event_new_eos());
}

/* Upstream's stream start goes on; its caps, byte segment and tags stay
** here (the element makes its own); its EOS is the moment to open, or,
** after a refusal, goes on to end the stream downstream too. */
static gboolean korvo_dec_sink_event(GstPad* pad, GstObject* parent, GstEvent* event) {
  KorvoDec* self = KORVO_DEC(parent);
  g_mutex_lock(&self->lock);
  gboolean open = self->song != NULL;
  gboolean refused = self->refused;
  g_mutex_unlock(&self->lock);
  switch (GST_EVENT_TYPE(event)) {
    case GST_EVENT_EOS:
      if (open || (!refused && korvo_dec_open(self))) {
        gst_event_unref(event);
        return TRUE;
      }
      return gst_pad_push_event(self->srcpad, event);
    case GST_EVENT_CAPS:
    case GST_EVENT_SEGMENT:
    case GST_EVENT_TAG:
      gst_event_unref(event);
      return TRUE;
    case GST_EVENT_FLUSH_START:
    case GST_EVENT_FLUSH_STOP:
      /* Once the song plays, the stream downstream is the element's own. */
      if (open) {
        gst_event_unref(event);
        return TRUE;
      }
      /* Upstream starts the file again. */
      if (GST_EVENT_TYPE(event) == GST_EVENT_FLUSH_STOP) {
        gst_adapter_clear(self->adapter);
        g_mutex_lock(&self->lock);
        self->refused = FALSE;
        g_mutex_unlock(&self->lock);
      }
      break;
    default:
      break;
  }
  return gst_pad_event_default(pad, parent, event);
}

/*
** Pull mode where upstream offers it with random access and the source pad
** is linked straight to the element downstream; else push. Pulling starts
** at the activation, and the song's first buffer follows at once: that is
** safe only where downstream takes it. An autoplugger (decodebin, and so
** playbin) links the source pad to a ghost pad of its own, activates the
** element and only then blocks and exposes that pad; a buffer pushed in
** between finds nobody to take it. Behind a ghost pad the element waits in
** push mode for upstream's data instead, which comes after the plugging.
*/
static gboolean downstream_takes_buffers(KorvoDec* self) {
  GstPad* peer = gst_pad_get_peer(self->srcpad);
  gboolean direct = peer != NULL && !GST_IS_PROXY_PAD(peer);
  if (peer != NULL) gst_object_unref(peer);
  return direct;
}

static gboolean korvo_dec_sink_activate(GstPad* pad, GstObject* parent) {
  KorvoDec* self = KORVO_DEC(parent);
  GstQuery* query = gst_query_new_scheduling();
  gboolean pull = downstream_takes_buffers(self) && gst_pad_peer_query(pad, query) &&
                  gst_query_has_scheduling_mode_with_flags(query, GST_PAD_MODE_PULL,
                                                           GST_SCHEDULING_FLAG_SEEKABLE);
  gst_query_unref(query);
  GST_DEBUG_OBJECT(pad, "activating in %s mode", pull ? "pull" : "push");
  return gst_pad_activate_mode(pad, pull ? GST_PAD_MODE_PULL : GST_PAD_MODE_PUSH, TRUE);
}

/* In pull mode the sink pad's task reads the file; it goes when the pad is
** deactivated (a read under way then fails as flushing). */
static gboolean korvo_dec_sink_activate_mode(GstPad* pad, GstObject* parent, GstPadMode mode,
                                             gboolean active) {
  (void)parent;
  if (mode == GST_PAD_MODE_PUSH) return TRUE;
  if (mode != GST_PAD_MODE_PULL) return FALSE;
  return active ? gst_pad_start_task(pad, (GstTaskFunction)korvo_dec_pull_loop, pad, NULL)
                : gst_pad_stop_task(pad);
}

/* The task goes when the source pad is deactivated, and none starts after
** that (see korvo_dec_start_task). */
static gboolean korvo_dec_src_activate_mode(GstPad* pad, GstObject* parent, GstPadMode mode,
                                            gboolean active) {
  KorvoDec* self = KORVO_DEC(parent);
  if (mode != GST_PAD_MODE_PUSH) return FALSE;
  g_mutex_lock(&self->lock);
  self->streaming = active;
  g_mutex_unlock(&self->lock);
  return active ? TRUE : gst_pad_stop_task(pad);
}

/* Back to a fresh element: no file, no song. */
static void korvo_dec_reset(KorvoDec* self) {
  gst_adapter_clear(self->adapter);
  g_mutex_lock(&self->lock);
  korvo_close(self->song);
  self->song = NULL;
  gst_segment_init(&self->segment, GST_FORMAT_TIME);
  self->stop_sample = -1;
  self->refused = FALSE;
  self->need_caps = self->need_segment = self->discont = FALSE;
  self->caps_channels = 0;
  if (self->pending_tags != NULL) gst_tag_list_unref(self->pending_tags);
  self->pending_tags = NULL;
  g_mutex_unlock(&self->lock);
}

static GstStateChangeReturn korvo_dec_change_state(GstElement* element, GstStateChange transition) {
  KorvoDec* self = KORVO_DEC(element);
  if (transition == GST_STATE_CHANGE_READY_TO_PAUSED) korvo_dec_reset(self);
  GstStateChangeReturn result =
      GST_ELEMENT_CLASS(korvo_dec_parent_class)->change_state(element, transition);
  /* The pads are inactive by now, so the task has ended. */
  if (transition == GST_STATE_CHANGE_PAUSED_TO_READY) korvo_dec_reset(self);
  return result;
}

/* The repeat count moves the song's end: the duration is told again. */
static void set_repeat(KorvoDec* self, gint repeat) {
  g_mutex_lock(&self->lock);
  self->repeat = repeat;
  gboolean open = self->song != NULL;
  if (open) {
    korvo_set_repeat(self->song, self->repeat);
    gint64 duration = korvo_duration(self->song);
    self->segment.duration = duration >= 0 ? korvo_sample_time(duration) : GST_CLOCK_TIME_NONE;
  }
  g_mutex_unlock(&self->lock);
  if (open)
    gst_element_post_message(GST_ELEMENT(self), gst_message_new_duration_changed(GST_OBJECT(self)));
}

/* The channel settings reach the song from its next buffer on. A width
** that moves between 0 and above changes the output's channels: new caps
** go out before that buffer. */
static void set_channels(KorvoDec* self, guint id, const GValue* value) {
  g_mutex_lock(&self->lock);
  if (id == PROP_CHANNEL_MASK) {
    self->channel_mask = g_value_get_uint(value);
    if (self->song != NULL) korvo_set_channel_mask(self->song, self->channel_mask);
  } else {
    self->stereo_width = g_value_get_int(value);
    if (self->song != NULL && self->stereo_width > 0)
      korvo_set_stereo_width(self->song, self->stereo_width);
    if (self->caps_channels != 0 && self->caps_channels != (self->stereo_width > 0 ? 2 : 1))
      self->need_caps = TRUE;
  }
  g_mutex_unlock(&self->lock);
}

static void korvo_dec_set_property(GObject* object, guint id, const GValue* value,
                                   GParamSpec* spec) {
  KorvoDec* self = KORVO_DEC(object);
  switch (id) {
    case PROP_REPEAT:
      set_repeat(self, g_value_get_int(value));
      break;
    case PROP_CHANNEL_MASK:
    case PROP_STEREO_WIDTH:
      set_channels(self, id, value);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
      break;
  }
}

static void korvo_dec_get_property(GObject* object, guint id, GValue* value, GParamSpec* spec) {
  KorvoDec* self = KORVO_DEC(object);
  g_mutex_lock(&self->lock);
  switch (id) {
    case PROP_REPEAT:
      g_value_set_int(value, self->repeat);
      break;
    case PROP_CHANNEL_MASK:
      g_value_set_uint(value, self->channel_mask);
      break;
    case PROP_STEREO_WIDTH:
      g_value_set_int(value, self->stereo_width);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
      break;
  }
  g_mutex_unlock(&self->lock);
}

static void korvo_dec_finalize(GObject* object) {
  KorvoDec* self = KORVO_DEC(object);
  korvo_close(self->song);
  if (self->pending_tags != NULL) gst_tag_list_unref(self->pending_tags);
  g_object_unref(self->adapter);
  g_mutex_clear(&self->lock);
  G_OBJECT_CLASS(korvo_dec_parent_class)->finalize(object);
}

static void korvo_dec_class_init(KorvoDecClass* klass) {
  GObjectClass* object_class = G_OBJECT_CLASS(klass);
  GstElementClass* element_class = GST_ELEMENT_CLASS(klass);
  object_class->set_property = korvo_dec_set_property;
  object_class->get_property = korvo_dec_get_property;
  object_class->finalize = korvo_dec_finalize;
  element_class->change_state = GST_DEBUG_FUNCPTR(korvo_dec_change_state);

  g_object_class_install_property(
      object_class, PROP_REPEAT,
      g_param_spec_int("repeat", "Repeat",
                       "How many more times the song's looping part plays after the first pass "
                       "(0: once through, -1: forever)",
                       -1, G_MAXINT, REPEAT_DEFAULT,
                       G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_PLAYING));
  g_object_class_install_property(
      object_class, PROP_CHANNEL_MASK,
      g_param_spec_uint("channel-mask", "Channel mask",
                        "The channels heard: bit 0 for channel 1 up to bit 8 for channel 9 "
                        "(0x1ff: all nine); the others are muted",
                        0, KORVO_ALL_CHANNELS, CHANNEL_MASK_DEFAULT,
                        G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_PLAYING));
  g_object_class_install_property(
      object_class, PROP_STEREO_WIDTH,
      g_param_spec_int("stereo-width", "Stereo width",
                       "0: mono output; 1 to 100: stereo, the channels spread over that width "
                       "(100: the default spread in full)",
                       0, KORVO_WIDTH_FULL, STEREO_WIDTH_DEFAULT,
                       G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_PLAYING));

  gst_element_class_add_static_pad_template(element_class, &sink_template);
  gst_element_class_add_static_pad_template(element_class, &src_template);
  gst_element_class_set_static_metadata(
      element_class, "KOB module and VGM log decoder", "Codec/Decoder/Audio",
      "Plays KOB FM tracker modules and YM3812 register logs through korvo's model of the FM "
      "chip: 16-bit at 44100 Hz, mono or stereo",
      "korvo developers");
  GST_DEBUG_CATEGORY_INIT(korvo_dec_debug, "korvodec", 0, "korvo module decoder");
}

static void korvo_dec_init(KorvoDec* self) {
  self->sinkpad = gst_pad_new_from_static_template(&sink_template, "sink");
  gst_pad_set_chain_function(self->sinkpad, GST_DEBUG_FUNCPTR(korvo_dec_chain));
  gst_pad_set_event_function(self->sinkpad, GST_DEBUG_FUNCPTR(korvo_dec_sink_event));
  gst_pad_set_activate_function(self->sinkpad, GST_DEBUG_FUNCPTR(korvo_dec_sink_activate));
  gst_pad_set_activatemode_function(self->sinkpad, GST_DEBUG_FUNCPTR(korvo_dec_sink_activate_mode));
  gst_element_add_pad(GST_ELEMENT(self), self->sinkpad);

  self->srcpad = gst_pad_new_from_static_template(&src_template, "src");
  gst_pad_set_event_function(self->srcpad, GST_DEBUG_FUNCPTR(korvo_dec_src_event));
  gst_pad_set_query_function(self->srcpad, GST_DEBUG_FUNCPTR(korvo_dec_src_query));
  gst_pad_set_activatemode_function(self->srcpad, GST_DEBUG_FUNCPTR(korvo_dec_src_activate_mode));
  gst_pad_use_fixed_caps(self->srcpad);
  gst_element_add_pad(GST_ELEMENT(self), self->srcpad);

  self->adapter = gst_adapter_new();
  g_mutex_init(&self->lock);
  self->repeat = REPEAT_DEFAULT;
  self->channel_mask = CHANNEL_MASK_DEFAULT;
  self->stereo_width = STEREO_WIDTH_DEFAULT;
  self->stop_sample = -1;
  gst_segment_init(&self->segment, GST_FORMAT_TIME);
}

gboolean korvo_dec_register(GstPlugin* plugin) {
  return gst_element_register(plugin, "korvodec", GST_RANK_PRIMARY, KORVO_TYPE_DEC);
}
