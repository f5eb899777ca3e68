// The sample path of korvo-render: renderBlock's stream from the first block
// after playback starts.
#include "sample_render.h"

#include <algorithm>

#include "fmchip.h"
#include "player.h"

bool renderSessionOpen(const ModuleImage& image) { return sessionOpen(image.bytes, image.length); }

void renderSessionClose() { sessionClose(); }

bool renderSamples(const ModuleImage& image, const RenderSpan& span, const SampleSink& sink,
                   const RenderProgress& progress, std::string* error) {
  if (!renderSessionOpen(image)) {
    *error = "cannot create the FM chip";
    return false;
  }
  int16_t block[blockSamples];
  bool ok = true;
  for (int64_t done = 0; ok && done < span.totalSamples;) {
    renderBlock(reinterpret_cast<uint8_t*>(block), static_cast<int32_t>(sizeof block));
    size_t count = static_cast<size_t>(std::min<int64_t>(blockSamples, span.totalSamples - done));
    for (size_t i = 0; i < count; ++i) block[i] = renderFade(block[i], done + int64_t(i), span);
    ok = sink(block, count);
    done += static_cast<int64_t>(count);
    if (progress) progress(done);
  }
  renderSessionClose();
  if (!ok && error->empty()) *error = "the output could not be written";
  return ok;
}
