// Renders a module's samples exactly as the sound device would receive
// them: the chip and the player set up as the korvo program does, then the
// render clock's blocks one after another, cut to the span and faded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "driver.h"
#include "render_span.h"

// Takes each run of rendered samples; returns false to stop with an error.
using SampleSink = std::function<bool(const int16_t* samples, size_t count)>;
// Told now and then how many of the span's samples are done.
using RenderProgress = std::function<void(int64_t done)>;

// Creates the chip, starts the player on the image, streams the span into
// the sink and takes everything down again, on every path. Returns false
// with `error` set when the chip cannot be created or the sink fails.
bool renderSamples(const ModuleImage& image, const RenderSpan& span, const SampleSink& sink,
                   const RenderProgress& progress, std::string* error);

// The chip and player set-up of the korvo program, and its take-down; the
// VGM log uses them too. renderSessionOpen returns false when the chip
// cannot be created.
bool renderSessionOpen(const ModuleImage& image);
void renderSessionClose();
