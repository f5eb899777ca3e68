// Renders a song's samples through libkorvo: for a module exactly what the
// sound device receives from the korvo program, from the leading tick of
// silence on; for a log what the chip plays of it. Cut to the span, faded;
// in mono, in stereo, or as every channel apart.
#pragma once

#include <korvo.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "render_span.h"

// Takes each run of rendered values (`count` of them: in stereo two a
// frame, left first); returns false to stop with an error.
using SampleSink = std::function<bool(const int16_t* samples, size_t count)>;
// Told now and then how many of the span's samples are done; returns
// false to stop the render (an interrupt).
using RenderProgress = std::function<bool(int64_t done)>;

// Streams the span of a freshly opened song into the sink, `channels` (1
// or 2) values a frame; the song plays on past its own end when the span
// is longer (its repeat count stays as the caller set it). Returns false
// with `error` set when the sink fails or the progress stops it.
bool renderSamples(korvo_song* song, const RenderSpan& span, const SampleSink& sink,
                   const RenderProgress& progress, std::string* error, int channels = 1);

// The same as nine streams, each channel's own sound (channel c + 1 in
// stems[c], `count` samples each), every one faded as the mix would be.
// A channel's sound never needs clipping: it stays within 16 bits.
using StemSink = std::function<bool(const int16_t* const* stems, size_t count)>;
bool renderStems(korvo_song* song, const RenderSpan& span, const StemSink& sink,
                 const RenderProgress& progress, std::string* error);
