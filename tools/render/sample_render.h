// Renders a song's samples through libkorvo: for a module exactly what the
// sound device receives from the korvo program, from the leading tick of
// silence on; for a log what the chip plays of it. Cut to the span, faded.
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

// Streams the span of a freshly opened song into the sink; the song plays
// on past its own end when the span is longer (its repeat count stays as
// the caller set it). Returns false with `error` set when the sink fails.
bool renderSamples(korvo_song* song, const RenderSpan& span, const SampleSink& sink,
                   const RenderProgress& progress, std::string* error);
