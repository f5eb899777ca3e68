// The span and the sample path of korvo-render for a VGM log.
#include "vgm_input.h"

#include <algorithm>
#include <climits>
#include <vector>

#include "fmchip.h"

std::optional<std::string> vgmRenderPlan(const RenderRequest& request, const VgmLog& log,
                                         RenderSpan* span, int* repeats) {
  RenderRequest cut = request;
  *repeats = 0;
  if (request.length == RenderRequest::Length::loops) {
    if (request.loops < 1) return "--loops must be at least 1";
    int64_t more = request.loops - 1;
    bool loops = vgmDuration(log, -1) < 0;
    int64_t loop = loops ? log.loopSamples : 0;
    int64_t total = log.totalSamples;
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
  return renderPlan(cut, ToolSongLength{}, span);
}

bool vgmRenderSamples(const VgmLog& log, const RenderSpan& span, int repeats,
                      const SampleSink& sink, const RenderProgress& progress, std::string* error) {
  FmChip* chip = fmChipNew(static_cast<int>(log.clock), static_cast<int>(outputRate));
  if (!chip) {
    *error = "cannot create the FM chip";
    return false;
  }
  VgmPlayer player;
  vgmStart(&player, &log, chip, repeats);
  std::vector<int16_t> block(4096);
  bool ok = true;
  for (int64_t done = 0; ok && done < span.totalSamples;) {
    int64_t count = std::min<int64_t>(static_cast<int64_t>(block.size()), span.totalSamples - done);
    vgmRender(&player, block.data(), count);
    for (int64_t i = 0; i < count; ++i) block[i] = renderFade(block[i], done + i, span);
    ok = sink(block.data(), static_cast<size_t>(count));
    done += count;
    if (progress) progress(done);
  }
  fmChipFree(chip);
  if (!ok && error->empty()) *error = "the output could not be written";
  return ok;
}
