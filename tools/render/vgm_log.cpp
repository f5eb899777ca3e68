// Writes the VGM register log: the song is rendered through the span with a
// write hook, which gives every register write with the sample it is heard
// from; the samples themselves are dropped.
#include "vgm_log.h"

#include <algorithm>

#include "sample_render.h"
#include "toolkit.h"

namespace {

constexpr size_t headerBytes = 0x100;
constexpr uint32_t vgmVersion = 0x151;

enum : uint8_t {
  cmdWrite = 0x5A,     // register, value
  cmdWait = 0x61,      // 16-bit sample count
  cmdWaitTick = 0x63,  // 882 samples, one tick at 50 per second
  cmdEnd = 0x66,
};

struct CommandLog {
  std::vector<uint8_t> bytes;
  int64_t time = 0;         // samples covered by the waits so far
  int64_t loopSample = -1;  // where the loop begins, when there is one
  size_t loopAt = 0;        // command offset of the loop point
  bool loopMarked = false;
};

void put32(std::vector<uint8_t>& out, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

void markLoop(CommandLog& log) {
  if (!log.loopMarked && log.loopSample >= 0 && log.time >= log.loopSample) {
    log.loopMarked = true;
    log.loopAt = log.bytes.size();
  }
}

void waitRun(CommandLog& log, int64_t samples) {
  while (samples > 0) {
    if (samples == 882) {
      log.bytes.push_back(cmdWaitTick);
      samples = 0;
    } else {
      int64_t run = std::min<int64_t>(samples, 0xFFFF);
      log.bytes.insert(log.bytes.end(),
                       {cmdWait, static_cast<uint8_t>(run & 0xFF), static_cast<uint8_t>(run >> 8)});
      samples -= run;
    }
  }
}

// Waits until `until`, split at the loop point so that the loop offset
// lands exactly on it.
void waitUntil(CommandLog& log, int64_t until) {
  if (!log.loopMarked && log.loopSample > log.time && log.loopSample < until) {
    waitRun(log, log.loopSample - log.time);
    log.time = log.loopSample;
    markLoop(log);
  }
  waitRun(log, until - log.time);
  log.time = until;
  markLoop(log);
}

// Each write is logged at its sample: the waits up to it come first.
void logWrite(void* context, int64_t position, int reg, int value) {
  auto* log = static_cast<CommandLog*>(context);
  if (position > log->time) waitUntil(*log, position);
  log->bytes.insert(log->bytes.end(),
                    {cmdWrite, static_cast<uint8_t>(reg), static_cast<uint8_t>(value)});
}

void appendUtf16(std::vector<uint8_t>& out, const std::u16string& text) {
  for (char16_t unit : text) {
    out.push_back(static_cast<uint8_t>(unit & 0xFF));
    out.push_back(static_cast<uint8_t>(unit >> 8));
  }
  out.push_back(0);
  out.push_back(0);
}

// GD3: eleven strings, English and Japanese track, game, system and author
// names, then the date, the file's creator and notes.
std::vector<uint8_t> gd3Tag(const std::string& title) {
  std::vector<uint8_t> strings;
  appendUtf16(strings, vgmTitleText(title));
  for (int field = 1; field < 9; ++field) appendUtf16(strings, u"");
  appendUtf16(strings, u"korvo");
  appendUtf16(strings, u"");
  std::vector<uint8_t> tag = {'G', 'd', '3', ' ', 0, 0, 0, 0, 0, 0, 0, 0};
  put32(tag, 4, 0x100);
  put32(tag, 8, static_cast<uint32_t>(strings.size()));
  tag.insert(tag.end(), strings.begin(), strings.end());
  return tag;
}

}  // namespace

// Decodes UTF-8 into UTF-16; false unless the bytes are well-formed UTF-8.
static bool decodeUtf8(const std::string& bytes, std::u16string* text) {
  for (size_t i = 0; i < bytes.size();) {
    char32_t code = 0;
    size_t length = toolUtf8Sequence(bytes, i, &code);
    if (length == 0) return false;
    if (code >= 0x10000) {
      *text += static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10));
      *text += static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF));
    } else {
      *text += static_cast<char16_t>(code);
    }
    i += length;
  }
  return true;
}

std::u16string vgmTitleText(const std::string& description) {
  std::u16string text;
  if (decodeUtf8(description, &text)) return text;
  text.clear();
  for (char c : description) text += static_cast<char16_t>(static_cast<unsigned char>(c));
  return text;
}

/*
** Times. The song's start writes come first, at time 0. A tick comes before
** output sample k * samplesPerTick for k = 1, 2, ..., and every tick writes
** (each carrier's level at least), so the log waits samplesPerTick samples
** (the leading silence), then holds each tick's writes followed by a wait
** for the next tick, and ends with a wait for the span's tail after the
** last tick that falls inside it.
*/
bool vgmWriteLog(korvo_song* song, const RenderSpan& span, const std::string& title,
                 std::vector<uint8_t>* file, std::string* error) {
  CommandLog log;
  if (span.hasLoop) log.loopSample = span.loopSample;
  korvo_set_write_hook(song, logWrite, &log);
  bool rendered = renderSamples(
      song, span, [](const int16_t*, size_t) { return true; }, nullptr, error);
  korvo_set_write_hook(song, nullptr, nullptr);
  if (!rendered) return false;
  waitUntil(log, span.totalSamples);
  log.bytes.push_back(cmdEnd);

  std::vector<uint8_t>& out = *file;
  out.assign(headerBytes, 0);
  out[0] = 'V';
  out[1] = 'g';
  out[2] = 'm';
  out[3] = ' ';
  put32(out, 0x08, vgmVersion);
  put32(out, 0x18, static_cast<uint32_t>(span.totalSamples));
  if (log.loopMarked) {
    put32(out, 0x1C, static_cast<uint32_t>(headerBytes + log.loopAt - 0x1C));
    put32(out, 0x20, static_cast<uint32_t>(span.totalSamples - span.loopSample));
  }
  put32(out, 0x34, static_cast<uint32_t>(headerBytes - 0x34));
  korvo_info info;
  korvo_get_info(song, &info);
  put32(out, 0x50, static_cast<uint32_t>(info.chip_clock));
  out.insert(out.end(), log.bytes.begin(), log.bytes.end());
  put32(out, 0x14, static_cast<uint32_t>(out.size() - 0x14));
  std::vector<uint8_t> tag = gd3Tag(title);
  out.insert(out.end(), tag.begin(), tag.end());
  put32(out, 0x04, static_cast<uint32_t>(out.size() - 0x04));
  return true;
}
