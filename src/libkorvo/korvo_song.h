// The library's song behind the opaque korvo_song: the engine's song and the
// texts the library hands out for it. Shared by the files of src/libkorvo;
// nothing here is exported: the library's door is include/korvo.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine.h"
#include "korvo.h"

namespace korvo_internal {

// The texts korvo_get_info hands out, as safe text.
enum InfoText { textTitle, textAuthor, textGame, textSystem, textDate, textNotes, textCount };

}  // namespace korvo_internal

struct korvo_song {
  Song* song = nullptr;
  std::string texts[korvo_internal::textCount];
  // The caller's write hook, reached through the engine's.
  korvo_write_hook writeHook = nullptr;
  void* writeHookContext = nullptr;
};

namespace korvo_internal {

// Fills the song's texts from what it was made of (korvo_info.cpp).
void makeTexts(korvo_song& song);

// Text as the song's facts hand it out: UTF-8 (bytes that are not valid
// UTF-8 are taken as Latin-1), with every control character shown as '?'.
std::string safeText(const uint8_t* bytes, size_t length);

// Copies `text` into a caller's buffer, cut to fit, NUL-terminated (nothing
// when the buffer is null or empty).
void copyError(char* buffer, size_t size, const std::string& text);

}  // namespace korvo_internal
