// The length rules of korvo-render.
#include "render_span.h"

#include <cmath>
#include <cstdio>

/*
** Song time. The output begins with samplesPerTick samples of silence
** before the first tick reads line 0; the song's first pass then takes
** song.samples, up to the tick that comes back to the loop point, which it
** first reached song.loopStartSamples after the first tick. Each further
** pass replays only the part from the loop point on, so N passes take
** samplesPerTick + samples + (N - 1) * (samples - loopStartSamples). For a
** song that loops to its start that is samplesPerTick + N * samples; for one
** with an intro it still ends exactly at the end of a pass.
*/
static std::optional<std::string> loopsSpan(int64_t loops, const ToolSongLength& song,
                                            RenderSpan* span) {
  if (loops < 1) return "--loops must be at least 1";
  if (!song.found) {
    span->totalSamples = song.samplesPerTick + song.samples;
    if (span->totalSamples > songSearchLimitSamples) span->totalSamples = songSearchLimitSamples;
    span->cutAtLimit = true;
    return std::nullopt;
  }
  int64_t body = song.samples - song.loopStartSamples;
  int64_t limit = renderMaxSamples - song.samplesPerTick - song.samples;
  if (limit < 0 || (loops > 1 && body > 0 && (loops - 1) > limit / body))
    return "--loops " + std::to_string(loops) + " would render more than 12 hours";
  span->totalSamples = song.samplesPerTick + song.samples + (loops - 1) * body;
  return std::nullopt;
}

std::optional<std::string> renderPlan(const RenderRequest& request, const ToolSongLength& song,
                                      RenderSpan* span) {
  *span = RenderSpan{};
  span->samplesPerTick = song.samplesPerTick;
  switch (request.length) {
    case RenderRequest::Length::loops:
      if (auto error = loopsSpan(request.loops, song, span)) return error;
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
  if (song.found && span->totalSamples >= song.samplesPerTick + song.samples) {
    span->hasLoop = true;
    span->loopSample = song.samplesPerTick + song.loopStartSamples;
  }
  return std::nullopt;
}
