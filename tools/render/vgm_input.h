// korvo-render for a VGM log opened through libkorvo: the span by the log's
// own lengths (its samples then come as a module's do, with the log's
// repeat count set to `repeats`).
#pragma once

#include <optional>
#include <string>

#include <korvo.h>

#include "render_span.h"

// Once through is the header's total; --loops N adds the loop part N - 1
// times (`repeats`); --samples and --seconds cut or extend, with the log
// played once and the chip running on without writes after its end.
std::optional<std::string> logRenderPlan(const RenderRequest& request, const korvo_song* log,
                                         RenderSpan* span, int* repeats);
