// The register log of a render in the VGM format (version 1.51): every
// register write the song makes, at the sample where the chip takes it, so
// that a VGM player, or a real chip, plays what korvo-render renders.
#pragma once

#include <korvo.h>

#include <cstdint>
#include <string>
#include <vector>

#include "render_span.h"

// Builds the whole file from a freshly opened song: header, commands, end
// mark and a GD3 tag whose title is `title` (the module's description).
// Returns false with `error` set when rendering fails.
bool vgmWriteLog(korvo_song* song, const RenderSpan& span, const std::string& title,
                 std::vector<uint8_t>* file, std::string* error);

// The module's description as the tag's UTF-16 text: decoded as UTF-8 when
// the bytes are valid UTF-8, else each byte taken as Latin-1.
std::u16string vgmTitleText(const std::string& description);
