/* The door of the korvo GStreamer plugin: the element and the type finders
** that plugin.c registers, and the media types they agree on. */
#ifndef KORVO_GST_H
#define KORVO_GST_H

#include <gst/gst.h>

G_BEGIN_DECLS

/* A KOB module, recognised by its magic "KOB ". */
#define KORVO_GST_KOB_CAPS "audio/x-kob"
/* A VGM register log, plain ("Vgm ") or gzip-compressed. */
#define KORVO_GST_VGM_CAPS "audio/x-vgm"

/* korvodec: a whole-file decoder of modules and logs into 16-bit mono
** samples at 44100 Hz. */
gboolean korvo_dec_register(GstPlugin* plugin);
/* The type finders "kob" and "vgm". */
gboolean korvo_typefind_register(GstPlugin* plugin);

G_END_DECLS

#endif /* KORVO_GST_H */
