// The sample path of korvo-render: the song rendered through the library
// in blocks, faded at the end of the span.
#include "sample_render.h"

#include <algorithm>

namespace {

// Samples rendered a call, and handed to the sink at once.
constexpr size_t runSamples = 2048;

}  // namespace

bool renderSamples(korvo_song* song, const RenderSpan& span, const SampleSink& sink,
                   const RenderProgress& progress, std::string* error) {
  korvo_set_play_on(song, 1);
  int16_t block[runSamples];
  bool ok = true;
  for (int64_t done = 0; ok && done < span.totalSamples;) {
    size_t count = static_cast<size_t>(std::min<int64_t>(runSamples, span.totalSamples - done));
    if (korvo_render(song, block, count) != count) {
      *error = "the song ended before the render did";
      return false;
    }
    // Only a block that reaches into the fade is faded.
    if (done + static_cast<int64_t>(count) > span.totalSamples - span.fadeSamples)
      for (size_t i = 0; i < count; ++i) block[i] = renderFade(block[i], done + int64_t(i), span);
    ok = sink(block, count);
    done += static_cast<int64_t>(count);
    if (progress) progress(done);
  }
  if (!ok && error->empty()) *error = "the output could not be written";
  return ok;
}
