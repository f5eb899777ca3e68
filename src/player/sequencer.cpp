// The sequencer: turns ticks into pattern lines. Every `speed` ticks it reads
// the next of a pattern's 64 lines and hands its events to the channel
// programming; at the end of a pattern, or on a jump, it moves along the
// circular order list. Continuous effects advance on every tick.
#include "player_core.h"

/*
** Pattern reading. `patternPos` is the next stored line byte not yet read, or
** null when nothing more is to be read from the current pattern. It becomes
** null after the pattern's last stored line (line byte bit 7) has been read,
** when a jump finds no stored line at or after its target, and when the
** pattern's data runs into the end of the file. So the lines that follow a
** pattern's last stored line pass without events, and the bytes after it in
** the file (often another pattern) are never taken for lines of this one.
*/
static constexpr uint8_t lastLineFlag = 0x80;
static constexpr uint8_t lastEventFlag = 0x80;

static size_t eventBytes(const PlayerState& s, size_t pos) {
  return kobEventBytes(s.image, s.imageLength, pos);
}

// The position just past the stored line whose line byte is at `pos`, or
// null when its events run into the end of the file.
static const uint8_t* skipLine(const PlayerState& s, size_t pos) {
  ++pos;
  for (;;) {
    size_t bytes = eventBytes(s, pos);
    if (bytes == 0) return nullptr;
    bool last = (imageByte(s, pos) & lastEventFlag) != 0;
    pos += bytes;
    if (last) return imagePointer(s, pos);
  }
}

void sequencerNextOrder(PlayerState& s) {
  uint8_t index = static_cast<uint8_t>(s.orderIndex + 1);
  if (index == s.orderCount) index = 0;
  size_t list = imageOffset(s, s.orderList);
  uint8_t entry = imageByte(s, list + index);
  // A jump entry is followed once; what it points at is taken as a pattern.
  if (entry & 0x80) {
    index = entry & 0x7F;
    entry = imageByte(s, list + index);
  }
  s.orderIndex = index;
  s.patternPos = patternStart(s, entry);
}

/*
** A jump leaves the current pattern for the next order entry, at the target
** line. Reading resumes at the first stored line numbered at or after the
** target; `line` is set to the target and not advanced, so the next line read
** is the target itself, `speed` ticks later.
*/
static void takeJump(PlayerState& s) {
  s.tickCountdown = static_cast<int8_t>(s.speed - 1);
  s.line = s.pendingJump & 0x7F;
  sequencerNextOrder(s);
  const uint8_t* resume = s.patternPos;
  while (resume) {
    size_t pos = imageOffset(s, resume);
    if (pos >= s.imageLength) {
      resume = nullptr;
      break;
    }
    uint8_t lineByte = s.image[pos];
    if ((lineByte & 0x7F) >= s.line) break;
    resume = (lineByte & lastLineFlag) ? nullptr : skipLine(s, pos);
  }
  s.pendingJump = 0;
  s.patternPos = resume;
}

// Reads the stored line at patternPos. Returns true when one of its events
// took a jump: the rest of the line is then dropped and the jump has already
// set the position and the countdown.
static bool readLine(PlayerState& s, const RegisterSink& sink) {
  size_t pos = imageOffset(s, s.patternPos);
  bool lastLine = (s.image[pos] & lastLineFlag) != 0;
  ++pos;
  for (;;) {
    size_t bytes = eventBytes(s, pos);
    if (bytes == 0) {
      s.patternPos = nullptr;
      return false;
    }
    uint8_t channelByte = s.image[pos];
    int channel = channelByte & 0x7F;
    uint32_t word = kobEventWord(s.image, s.imageLength, pos);
    if (eventIsPlayable(channel, word)) channelPlayEvent(s, sink, channel, word);
    pos += bytes;
    if (s.pendingJump & 0x80) {
      takeJump(s);
      return true;
    }
    if (channelByte & lastEventFlag) break;
  }
  s.patternPos = lastLine ? nullptr : imagePointer(s, pos);
  return false;
}

static bool lineIsStored(const PlayerState& s) {
  if (!s.patternPos) return false;
  size_t pos = imageOffset(s, s.patternPos);
  return pos < s.imageLength && (s.image[pos] & 0x7F) == s.line;
}

/*
** One tick. A line is read when the countdown has run out; the countdown is
** then set from the speed in force after the line's events, so a speed change
** applies to the line that carries it, and a speed of 0 (countdown -1) reads
** a line on every tick, as speed 1 does.
*/
void sequencerTick(PlayerState& s, const RegisterSink& sink) {
  if (s.tickCountdown > 0) {
    --s.tickCountdown;
  } else {
    // Continuous effects last only for the line whose events set them.
    for (int c = 0; c < channelCount; ++c) {
      s.slideActive[c] = 0;
      s.volumeSlide[c] = 0;
      s.portaStep[c] = 0;
    }
    bool jumped = lineIsStored(s) && readLine(s, sink);
    if (!jumped) {
      s.tickCountdown = static_cast<int8_t>(s.speed - 1);
      if (++s.line == linesPerPattern) {
        s.line = 0;
        sequencerNextOrder(s);
      }
    }
  }
  channelRunEffects(s, sink);
}
