// korvo-render for a VGM log: the span by the log's own lengths, and its
// samples through one chip at the log's clock, cut to the span and faded.
#pragma once

#include <optional>
#include <string>

#include "render_span.h"
#include "sample_render.h"
#include "vgm.h"

// Once through is the header's total; --loops N adds the loop part N - 1
// times (`repeats`); --samples and --seconds cut or extend, with the log
// played once and the chip running on without writes after its end.
std::optional<std::string> vgmRenderPlan(const RenderRequest& request, const VgmLog& log,
                                         RenderSpan* span, int* repeats);

// Streams the span into the sink; false with `error` set when the chip
// cannot be created or the sink fails.
bool vgmRenderSamples(const VgmLog& log, const RenderSpan& span, int repeats,
                      const SampleSink& sink, const RenderProgress& progress, std::string* error);
