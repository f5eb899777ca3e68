/* The korvo plugin: registers korvodec and the type finders that make
** decodebin and playbin pick it for KOB modules and VGM logs. */
#include <korvo.h>

#include "korvo_gst.h"

static gboolean korvo_plugin_init(GstPlugin* plugin) {
  return korvo_typefind_register(plugin) && korvo_dec_register(plugin);
}

/* The licence is LICENSE's, by the name GStreamer's list of licences gives
** it. */
#define PACKAGE "korvo"
GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, korvo,
                  "KOB FM tracker modules and YM3812 register logs played through korvo",
                  korvo_plugin_init, KORVO_VERSION_STRING, "MIT/X11", "korvo",
                  "Unknown package origin")
