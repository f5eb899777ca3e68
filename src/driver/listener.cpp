// The listener's keys while korvo plays a list or a listener's option:
// pause, exact seeks by time and by order position, the channels heard,
// the volume, the next and the previous file, quitting and the key help.
#include <algorithm>
#include <cstdint>

#include "driver.h"
#include "engine.h"

namespace {

constexpr int64_t seekStep = int64_t{10} * outputSampleRate;
// An order search looks this far past the position heard, at most.
constexpr int64_t orderSearchSpan = int64_t{600} * outputSampleRate;

/*
** Where the order positions start, as a module plays from its start: the
** sample of each tick that reads a line of another order position than
** the tick before it. The search keeps the last two starts at or before
** the heard position and the first one after it.
*/
struct OrderStarts {
  int64_t base = 0;  // the render call's first sample
  int64_t heard = 0;
  int lastOrder = -1;
  int64_t current = -1, previous = -1, next = -1;
};

void noteTick(void* context, const SongPlace& place, int64_t at) {
  auto& starts = *static_cast<OrderStarts*>(context);
  if (!place.readsLine || place.order == starts.lastOrder) return;
  starts.lastOrder = place.order;
  int64_t sample = starts.base + at;
  if (sample <= starts.heard) {
    starts.previous = starts.current;
    starts.current = sample;
  } else if (starts.next < 0) {
    starts.next = sample;
  }
}

// Moves the playing song to `target` (0 at least, its end at most) between
// two blocks; what the display is told.
ListenerAnswer seekPlaying(Playback& p, int64_t target) {
  playbackHold(p);
  int64_t end = songEnd(p.song);
  target = std::max<int64_t>(end >= 0 ? std::min(target, end) : target, 0);
  playbackSeek(p, target);
  playbackRelease(p);
  ListenerAnswer answer;
  answer.seeked = true;
  answer.position = target;
  return answer;
}

}  // namespace

/*
** A copy of the song, opened from its image on the main thread while the
** song plays on, runs from the start with a tick hook until it has passed
** the heard position (and, going forward, the next start). The copy renders
** into a scratch block; the playing song is not touched.
*/
bool listenerOrderStart(const Song* song, int64_t heard, int step, int64_t* target) {
  uint32_t length = 0;
  const uint8_t* image = songImage(song, &length);
  if (!image) return false;
  SongRefusal refusal;
  Song* copy = songOpen(image, length, &refusal);
  if (!copy) return false;
  songSetRepeat(copy, songRepeat(song));
  songSetPlayOn(copy, songPlaysOn(song));
  songKeepCheckpoints(copy, false);
  OrderStarts starts;
  starts.heard = heard;
  const SongMeter meter{nullptr, noteTick, &starts};
  int16_t scratch[blockSamples];
  int64_t limit = heard + orderSearchSpan;
  while (starts.base < limit && (step < 0 ? starts.base <= heard : starts.next < 0)) {
    size_t made = songRender(copy, scratch, blockSamples, &meter);
    if (made == 0) break;
    starts.base += static_cast<int64_t>(made);
  }
  songClose(copy);
  if (step > 0) {
    if (starts.next < 0) return false;
    *target = starts.next;
  } else {
    *target = std::max<int64_t>(starts.previous, 0);
  }
  return true;
}

const char* const listenerKeyHelp =
    "Space pause, Left/Right 10 s, Up/Down order, n/p file, 1-9/0 mute, +/- volume";

ListenerAnswer listenerKey(Playback& p, const ConsoleKey& key) {
  ListenerAnswer answer;
  int64_t heard = playbackHeardPosition(p);
  switch (key.kind) {
    case ConsoleKeyKind::interrupt:
      answer.move = ListenerMove::interrupted;
      return answer;
    case ConsoleKeyKind::escape:
      answer.move = ListenerMove::quit;
      return answer;
    case ConsoleKeyKind::right:
    case ConsoleKeyKind::left:
      return seekPlaying(p, heard + (key.kind == ConsoleKeyKind::right ? seekStep : -seekStep));
    case ConsoleKeyKind::up:
    case ConsoleKeyKind::down: {
      int64_t target = 0;
      if (!listenerOrderStart(p.song, heard, key.kind == ConsoleKeyKind::down ? 1 : -1, &target))
        return answer;
      return seekPlaying(p, target);
    }
    case ConsoleKeyKind::character:
      break;
    default:
      return answer;
  }
  char c = key.character;
  if (c >= '1' && c <= '9') {
    p.channelMask.fetch_xor(1u << (c - '1'));
  } else if (c == '0') {
    p.channelMask.store(0x1FF);
  } else if (c == ' ') {
    p.paused.store(!p.paused.load());
  } else if (c == '+' || c == '=' || c == '-') {
    int step = c == '-' ? -10 : 10;
    p.volume.store(std::clamp(p.volume.load() + step, 0, volumeMost));
  } else if (c == 'n') {
    answer.move = ListenerMove::nextFile;
  } else if (c == 'p') {
    answer.move = ListenerMove::previousFile;
  } else if (c == 'q' || c == 'Q') {
    answer.move = ListenerMove::quit;
  } else if (c == '?') {
    answer.help = true;
  }
  return answer;
}
