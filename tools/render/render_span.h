// What one render covers: how many samples, how many of them fade out, and
// where the song's loop point falls in them. Worked out from the length
// options and the song's length before anything is rendered.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "toolkit.h"

// The longest render: twelve hours, which keeps a 16-bit mono WAV file
// within the four gigabytes its header can describe.
inline constexpr int64_t renderMaxSamples = 12 * 3600 * outputRate;

struct RenderRequest {
  enum class Length { loops, samples, seconds };
  Length length = Length::loops;
  int64_t loops = 1;
  int64_t samples = 0;
  double seconds = 0;
  double fadeSeconds = 0;
};

struct RenderSpan {
  int64_t totalSamples = 0;
  int64_t fadeSamples = 0;
  int32_t samplesPerTick = 882;
  // The loop point as a sample position in the output, when the span covers
  // the song's first pass, so that the part from there to the end repeats.
  bool hasLoop = false;
  int64_t loopSample = 0;
  // The song never came back to a line within the search limit and the
  // span was cut at the limit.
  bool cutAtLimit = false;
};

// Works out the span; returns an error line when the request cannot be met
// (a bad number, a render longer than renderMaxSamples, or a fade longer
// than the render).
// `module` is the song whose passes --loops counts and whose loop point
// the span marks; null for a VGM log (whose request comes in samples).
std::optional<std::string> renderPlan(const RenderRequest& request, const korvo_song* module,
                                      RenderSpan* span);

// The fade's gain at sample `index` of the span, applied to one sample:
// linear from full to nothing over the last fadeSamples samples, the last
// sample reaching 0.
inline int16_t renderFade(int16_t sample, int64_t index, const RenderSpan& span) {
  int64_t remaining = span.totalSamples - 1 - index;
  if (span.fadeSamples <= 0 || remaining >= span.fadeSamples) return sample;
  return static_cast<int16_t>(sample * remaining / span.fadeSamples);
}
