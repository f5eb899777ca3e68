// The sample path of korvo-render: the song rendered through the library
// in blocks, faded at the end of the span.
#include "sample_render.h"

#include <algorithm>
#include <vector>

namespace {

// Samples (frames) rendered a call, and handed to the sink at once.
constexpr size_t runSamples = 2048;

// Runs the span in blocks: render(done, count) makes and hands on `count`
// samples from sample `done` of the span; false stops.
template <typename Block>
bool runSpan(const RenderSpan& span, const RenderProgress& progress, std::string* error,
             Block render) {
  for (int64_t done = 0; done < span.totalSamples;) {
    size_t count = static_cast<size_t>(std::min<int64_t>(runSamples, span.totalSamples - done));
    if (!render(done, count)) {
      if (error->empty()) *error = "the output could not be written";
      return false;
    }
    done += static_cast<int64_t>(count);
    if (progress && !progress(done)) {
      if (error->empty()) *error = "interrupted";
      return false;
    }
  }
  return true;
}

// Only a block that reaches into the fade is faded: `stride` values a
// frame, frame i of the block being sample done + i of the span.
void fadeBlock(int16_t* values, size_t count, size_t stride, int64_t done, const RenderSpan& span) {
  if (done + static_cast<int64_t>(count) <= span.totalSamples - span.fadeSamples) return;
  for (size_t i = 0; i < count; ++i)
    for (size_t k = 0; k < stride; ++k)
      values[stride * i + k] = renderFade(values[stride * i + k], done + int64_t(i), span);
}

}  // namespace

bool renderSamples(korvo_song* song, const RenderSpan& span, const SampleSink& sink,
                   const RenderProgress& progress, std::string* error, int channels) {
  korvo_set_play_on(song, 1);
  const size_t stride = channels == 2 ? 2 : 1;
  int16_t block[2 * runSamples];
  return runSpan(span, progress, error, [&](int64_t done, size_t count) {
    size_t got =
        stride == 2 ? korvo_render_stereo(song, block, count) : korvo_render(song, block, count);
    if (got != count) {
      *error = "the song ended before the render did";
      return false;
    }
    fadeBlock(block, count, stride, done, span);
    return sink(block, stride * count);
  });
}

bool renderStems(korvo_song* song, const RenderSpan& span, const StemSink& sink,
                 const RenderProgress& progress, std::string* error) {
  korvo_set_play_on(song, 1);
  std::vector<int32_t> parts(KORVO_CHANNELS * runSamples);
  std::vector<int16_t> stems(KORVO_CHANNELS * runSamples);
  const int16_t* channels[KORVO_CHANNELS];
  for (size_t c = 0; c < KORVO_CHANNELS; ++c) channels[c] = stems.data() + c * runSamples;
  return runSpan(span, progress, error, [&](int64_t done, size_t count) {
    if (korvo_render_stems(song, parts.data(), count) != count) {
      *error = "the song ended before the render did";
      return false;
    }
    // Sample by sample, the nine parts read in a row: one pass over the
    // block instead of nine strided ones.
    int16_t* rows = stems.data();
    for (size_t i = 0; i < count; ++i) {
      const int32_t* sample = parts.data() + KORVO_CHANNELS * i;
      for (size_t c = 0; c < KORVO_CHANNELS; ++c)
        rows[c * runSamples + i] = static_cast<int16_t>(sample[c]);
    }
    for (size_t c = 0; c < KORVO_CHANNELS; ++c)
      fadeBlock(rows + c * runSamples, count, 1, done, span);
    return sink(channels, count);
  });
}
