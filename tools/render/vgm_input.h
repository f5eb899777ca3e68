// korvo-render for a VGM log opened through libkorvo: the span by the log's
// own lengths, and its samples, cut to the span and faded.
#pragma once

#include <optional>
#include <string>

#include <korvo.h>

#include "render_span.h"
#include "sample_render.h"

// Once through is the header's total; --loops N adds the loop part N - 1
// times (`repeats`); --samples and --seconds cut or extend, with the log
// played once and the chip running on without writes after its end.
std::optional<std::string> logRenderPlan(const RenderRequest& request, const korvo_song* log,
                                         RenderSpan* span, int* repeats);

// Streams the span of a freshly opened log into the sink, its loop played
// `repeats` more times; false with `error` set when the sink fails.
bool logRenderSamples(korvo_song* log, const RenderSpan& span, int repeats, const SampleSink& sink,
                      const RenderProgress& progress, std::string* error);
