// The length rules of korvo-render.
#include "render_span.h"

#include <cmath>
#include <cstdio>

namespace {

/*
** A module's time, as the library measures it. The output begins with a
** tick of silence before the first tick reads line 0; one pass (`once`,
** the duration at repeat count 0) runs from the start to the tick that
** comes back to the loop point, and each further pass replays only the
** part from the loop point on, so N passes take once + (N - 1) * (once -
** loop start). A song that never comes back to a line is cut at the
** search limit, which `once` already is.
*/
struct ModuleTime {
  int32_t samplesPerTick = 882;
  int64_t once = 0;
  int64_t loopStart = -1;  // -1: no line comes back
};

ModuleTime timeOf(const korvo_song* module) {
  ModuleTime time;
  korvo_info info;
  if (module == nullptr || korvo_get_info(module, &info) != KORVO_OK) return time;
  time.samplesPerTick = info.samples_per_tick;
  time.once = info.song_samples;
  time.loopStart = korvo_loop_start(module);
  return time;
}

std::optional<std::string> loopsSpan(int64_t loops, const ModuleTime& time, RenderSpan* span) {
  if (loops < 1) return "--loops must be at least 1";
  if (time.loopStart < 0) {
    span->totalSamples = time.once;
    span->cutAtLimit = true;
    return std::nullopt;
  }
  int64_t body = time.once - time.loopStart;
  int64_t limit = renderMaxSamples - time.once;
  if (limit < 0 || (loops > 1 && body > 0 && (loops - 1) > limit / body))
    return "--loops " + std::to_string(loops) + " would render more than 12 hours";
  span->totalSamples = time.once + (loops - 1) * body;
  return std::nullopt;
}

}  // namespace

std::optional<std::string> renderPlan(const RenderRequest& request, const korvo_song* module,
                                      RenderSpan* span) {
  *span = RenderSpan{};
  ModuleTime time = timeOf(module);
  span->samplesPerTick = time.samplesPerTick;
  switch (request.length) {
    case RenderRequest::Length::loops:
      if (auto error = loopsSpan(request.loops, time, span)) return error;
      break;
    case RenderRequest::Length::samples:
      if (request.samples < 0) return "--samples must not be negative";
      if (request.samples > renderMaxSamples) return "--samples: at most 12 hours can be rendered";
      span->totalSamples = request.samples;
      break;
    case RenderRequest::Length::seconds: {
      double seconds = request.seconds;
      if (!std::isfinite(seconds) || seconds < 0) return "--seconds must be a number of 0 or more";
      if (seconds * outputRate > static_cast<double>(renderMaxSamples))
        return "--seconds: at most 12 hours can be rendered";
      span->totalSamples = std::llround(seconds * outputRate);
      break;
    }
  }
  double fade = request.fadeSeconds;
  if (!std::isfinite(fade) || fade < 0) return "--fade must be a number of 0 or more";
  if (fade * outputRate > static_cast<double>(renderMaxSamples)) return "--fade: at most 12 hours";
  span->fadeSamples = std::llround(fade * outputRate);
  if (span->fadeSamples > span->totalSamples) {
    char text[160];
    std::snprintf(text, sizeof text,
                  "--fade %g (%lld samples, %s) is longer than the render (%lld samples, %s)", fade,
                  static_cast<long long>(span->fadeSamples), formatTime(span->fadeSamples).c_str(),
                  static_cast<long long>(span->totalSamples),
                  formatTime(span->totalSamples).c_str());
    return std::string(text);
  }
  // The loop is marked once the span holds the whole first pass, so that
  // what lies between the loop point and the end is the song's own repeat.
  if (time.loopStart >= 0 && span->totalSamples >= time.once) {
    span->hasLoop = true;
    span->loopSample = time.loopStart;
  }
  return std::nullopt;
}
