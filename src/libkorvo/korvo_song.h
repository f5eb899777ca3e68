// The library's song behind the opaque korvo_song: the engine's song and the
// texts the library hands out for it. Shared by the files of src/libkorvo;
// nothing here is exported: the library's door is include/korvo.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine.h"
#include "korvo.h"

namespace korvo_internal {

// The texts korvo_get_info hands out, as safe text.
enum InfoText { textTitle, textAuthor, textGame, textSystem, textDate, textNotes, textCount };

}  // namespace korvo_internal

struct korvo_song {
  Song* song = nullptr;
  std::string texts[korvo_internal::textCount];
  std::vector<std::string> warnings;  // the engine's, as safe text
  // The caller's write hook, reached through the engine's.
  korvo_write_hook writeHook = nullptr;
  void* writeHookContext = nullptr;
};

namespace korvo_internal {

// Fills the song's texts and warnings from what it was made of
// (korvo_info.cpp).
void makeTexts(korvo_song& song);

/*
** A struct the library fills, as a caller of any version has it: `size`
** bytes, of which at least the fields of the first version under the
** promise (`firstSize`). They get the library's fields as far as they
** reach and zeros past them. False (nothing written) for a short size.
*/
template <typename T>
bool fillSized(T* out, size_t size, size_t firstSize, const T& full) {
  if (out == nullptr || size < firstSize) return false;
  std::memset(out, 0, size);
  std::memcpy(out, &full, size < sizeof(T) ? size : sizeof(T));
  return true;
}
// The end of a struct's field `field`, for firstSize.
#define KORVO_FIELD_END(type, field) (offsetof(type, field) + sizeof(((type*)nullptr)->field))

// Text as the song's facts hand it out: UTF-8 (bytes that are not valid
// UTF-8 are taken as Latin-1), with every control character shown as '?'.
std::string safeText(const uint8_t* bytes, size_t length);

// A file's name as the error lines show it: each byte that is not part of
// well-formed UTF-8, each C1 control (U+0080..U+009F) and each other control
// character becomes '?', so that no name can send escape sequences.
std::string shownName(const char* name);

// Copies `text` into a caller's buffer, cut to fit, NUL-terminated (nothing
// when the buffer is null or empty).
void copyError(char* buffer, size_t size, const std::string& text);

}  // namespace korvo_internal
