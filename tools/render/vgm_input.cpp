// The span of korvo-render for a VGM log.
#include "vgm_input.h"

#include <climits>

std::optional<std::string> logRenderPlan(const RenderRequest& request, const korvo_song* log,
                                         RenderSpan* span, int* repeats) {
  RenderRequest cut = request;
  *repeats = 0;
  if (request.length == RenderRequest::Length::loops) {
    if (request.loops < 1) return "--loops must be at least 1";
    int64_t more = request.loops - 1;
    // A fresh song plays once through: its duration is the header's total.
    int64_t total = korvo_duration(log);
    int64_t loopStart = korvo_loop_start(log);
    bool loops = loopStart >= 0;
    int64_t loop = loops ? total - loopStart : 0;
    if (more > INT_MAX || (loop > 0 && more > (renderMaxSamples - total) / loop) ||
        total > renderMaxSamples)
      return "--loops " + std::to_string(request.loops) + " would render more than 12 hours";
    *repeats = loops ? static_cast<int>(more) : 0;
    cut.length = RenderRequest::Length::samples;
    cut.samples = total + more * loop;
  }
  // The sample and second counts and the fade follow the module rules; a
  // log's loop point is not marked in the span (it is written only into
  // VGM output, which a log's render does not make).
  return renderPlan(cut, nullptr, span);
}
