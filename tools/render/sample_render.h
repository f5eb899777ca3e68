// Renders a module's samples through libkorvo, exactly as the sound device
// would receive them from the korvo program: the song's stream from its
// leading tick of silence on, cut to the span and faded.
#pragma once

#include <korvo.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "render_span.h"

// Takes each run of rendered samples; returns false to stop with an error.
using SampleSink = std::function<bool(const int16_t* samples, size_t count)>;
// Told now and then how many of the span's samples are done.
using RenderProgress = std::function<void(int64_t done)>;

// Streams the span of a freshly opened song into the sink, the song set to
// play on for as long as the span lasts. Returns false with `error` set
// when the song ends before the span (see renderSongCovers) or the sink
// fails.
bool renderSamples(korvo_song* song, const RenderSpan& span, const SampleSink& sink,
                   const RenderProgress& progress, std::string* error);

// Whether the song plays on for the whole span: a module that does not come
// back to a line within the length limit ends at the limit.
bool renderSongCovers(korvo_song* song, const RenderSpan& span);
