// The score timeline and its cutting into patterns; note names and patch
// fields turned into the module's bytes.
#include "score.h"

#include <cstdio>
#include <cstdlib>
#include <string>

// Builds a song on one long timeline, then cuts it into patterns of at most 64 lines. note(),
// keyOff(), effect() and melody() put events into a map sorted by line and channel, with length_
// growing to cover them; writeTo() reads that map and the breaks once the music is in place. A
// mistake in the score ends the program through composeError(), so callers have no error result to
// check.
[[noreturn]] static void composeError(const std::string& what) {
  std::fprintf(stderr, "kob-compose: %s\n", what.c_str());
  std::exit(1);
}

Pitch parsePitch(std::string_view text) {
  static const int fromLetter[7] = {9, 11, 0, 2, 4, 5, 7};  // A..G
  if (text.size() < 2 || text[0] < 'A' || text[0] > 'G')
    composeError("bad pitch \"" + std::string(text) + "\"");
  Pitch pitch;
  pitch.semitone = fromLetter[text[0] - 'A'];
  size_t at = 1;
  if (text[at] == '#') {
    ++pitch.semitone;
    ++at;
  } else if (text[at] == 'b') {
    --pitch.semitone;
    ++at;
  }
  // Exactly one octave digit, 0 to 8, must remain after the letter and accidental.
  if (at + 1 != text.size() || text[at] < '0' || text[at] > '8')
    composeError("bad pitch \"" + std::string(text) + "\"");
  pitch.octave = text[at] - '0';
  // B#3 is C4 and Cb4 is B3.
  return transpose(pitch, 0);
}

// The remainder is brought into 0 to 11 first because % keeps the sign in C++; the division is
// then exact below zero too. Cb4 arrives as octave 4, semitone -1: 47 in all, so semitone 11,
// octave 3.
Pitch transpose(Pitch pitch, int semitones) {
  int absolute = pitch.octave * 12 + pitch.semitone + semitones;
  return Pitch{((absolute % 12) + 12) % 12, (absolute - (((absolute % 12) + 12) % 12)) / 12};
}

KobEvent noteEvent(uint8_t channel, Pitch pitch, uint8_t instrument) {
  KobEvent event;
  event.channel = channel;
  event.instrument = instrument;
  // Notes are numbered 1 to 12 within a block, with C as the 12th of the block below: C4 is stored
  // as note 12, octave 3. C0 is therefore refused, while C8 still fits in block 7.
  int block = pitch.semitone == 0 ? pitch.octave - 1 : pitch.octave;
  if (block < 0 || block > 7) composeError("pitch outside the chip's eight blocks");
  event.note = static_cast<uint8_t>(pitch.semitone == 0 ? 12 : pitch.semitone);
  event.octave = static_cast<uint8_t>(block);
  return event;
}

// Creates the event if there is none and lengthens the song, so a caller that must know whether
// one existed has to look before calling this.
KobEvent& Score::slot(int line, int channel) {
  if (line < 0 || channel < 0 || channel > 8) composeError("event outside the song");
  if (line + 1 > length_) length_ = line + 1;
  return events_[{line, channel}];
}

void Score::note(int line, int channel, Pitch pitch, uint8_t instrument, uint8_t effect,
                 uint8_t param) {
  auto existing = events_.find({line, channel});
  KobEvent earlier{};
  if (existing != events_.end()) {
    earlier = existing->second;
    // A note may join an event that holds only an effect, as long as it brings no effect of its
    // own. The assignment below replaces the whole event, which is why the earlier one is copied
    // first.
    if (earlier.note != 0 || (earlier.effect != 0 && effect != 0))
      composeError("two events on line " + std::to_string(line) + " channel " +
                   std::to_string(channel));
  }
  KobEvent& event = slot(line, channel);
  event = noteEvent(static_cast<uint8_t>(channel), pitch, instrument);
  event.effect = effect ? effect : earlier.effect;
  event.param = effect ? param : earlier.param;
}

void Score::keyOff(int line, int channel) {
  // Even an event with only an effect is refused here; an effect meant for this line has to be
  // added after the key off.
  if (events_.count({line, channel}))
    composeError("key off over an event on line " + std::to_string(line));
  KobEvent& event = slot(line, channel);
  event.channel = static_cast<uint8_t>(channel);
  event.note = 15;
}

void Score::effect(int line, int channel, uint8_t effect, uint8_t param) {
  KobEvent& event = slot(line, channel);
  event.channel = static_cast<uint8_t>(channel);
  if (event.effect != 0)
    composeError("two effects on line " + std::to_string(line) + " channel " +
                 std::to_string(channel));
  event.effect = effect;
  event.param = param;
}

int Score::melody(int line, int channel, uint8_t instrument, std::string_view tokens) {
  int duration = 1;
  size_t at = 0;
  while (at < tokens.size()) {
    while (at < tokens.size() && tokens[at] == ' ') ++at;
    size_t end = tokens.find(' ', at);
    if (end == std::string_view::npos) end = tokens.size();
    if (end == at) break;
    std::string_view token = tokens.substr(at, end - at);
    at = end;
    int volume = -1;
    // The volume is cut off first, so it must follow the duration, as in "C4:8@40". It holds for
    // its own note only, while a duration stays in force for later tokens.
    size_t mark = token.find('@');
    if (mark != std::string_view::npos) {
      volume = std::atoi(std::string(token.substr(mark + 1)).c_str());
      token = token.substr(0, mark);
    }
    mark = token.find(':');
    if (mark != std::string_view::npos) {
      duration = std::atoi(std::string(token.substr(mark + 1)).c_str());
      token = token.substr(0, mark);
      if (duration < 1) composeError("bad duration in \"" + std::string(tokens) + "\"");
    }
    if (token == "r") {
      keyOff(line, channel);
    } else if (token != "_") {
      note(line, channel, parsePitch(token), instrument);
      if (volume >= 0) effect(line, channel, fxSetVolume, static_cast<uint8_t>(volume));
    }
    line += duration;
  }
  // Counts the last token's full duration, though no event lies on its final lines.
  extendTo(line);
  return line;
}

void Score::breakAfter(int line) {
  breaks_[line] = 0;
  extendTo(line + 1);
}

void Score::extendTo(int lines) {
  if (lines > length_) length_ = lines;
}

// Each pattern stores its line 0 (a silent event is added where the music
// has none). Patterns lie one after another in the file, and after a
// pattern's last stored line the sequencer may go on comparing the next
// bytes of the file with its line counter; a following pattern that starts
// with line 0 can never match a later line.
void Score::writeTo(KobModule& module) const {
  // Rounds up, so 64 lines make one pattern and 65 make two.
  int patternCount = (length_ + 63) / 64;
  std::map<std::string, uint8_t> shared;  // pattern bytes -> number
  for (int p = 0; p < patternCount; ++p) {
    KobPattern pattern;
    for (int l = 0; l < 64; ++l) {
      int line = p * 64 + l;
      KobLine stored;
      stored.line = static_cast<uint8_t>(l);
      for (auto it = events_.lower_bound({line, 0}); it != events_.end() && it->first.first == line;
           ++it)
        stored.events.push_back(it->second);
      auto jump = breaks_.find(line);
      if (jump != breaks_.end()) {
        KobEvent breakEvent;
        breakEvent.channel = 8;
        breakEvent.effect = fxJumpLine;
        breakEvent.param = jump->second;
        stored.events.push_back(breakEvent);
      }
      if (stored.events.empty() && l == 0) stored.events.push_back(KobEvent{});
      if (!stored.events.empty()) pattern.lines.push_back(stored);
      if (jump != breaks_.end()) break;
    }
    // Building the pattern alone in a module gives bytes that can be compared; a repeated pattern
    // is stored once and its number is listed again in the orders.
    KobModule probe;
    probe.patterns.push_back(pattern);
    std::vector<uint8_t> built = kobBuild(probe);
    std::string bytes(built.begin(), built.end());
    auto found = shared.find(bytes);
    if (found == shared.end()) {
      if (module.patterns.size() >= 128) composeError("more than 128 patterns");
      found = shared.emplace(bytes, static_cast<uint8_t>(module.patterns.size())).first;
      module.patterns.push_back(pattern);
    }
    module.orders.push_back(found->second);
  }
  if (module.orders.size() > 127) composeError("more than 127 order entries");
}

// Packs the patch fields into register-style bytes, the carrier's before the modulator's in each
// pair. The masks keep a value from spilling into its neighbours but do not refuse it: a level of
// 64 becomes 0.
KobInstrument makeInstrument(uint8_t number, const Patch& patch) {
  auto character = [](const Operator& op) {
    return static_cast<uint8_t>((op.tremolo ? 0x80 : 0) | (op.vibrato ? 0x40 : 0) |
                                (op.sustained ? 0x20 : 0) | (op.keyScaleRate ? 0x10 : 0) |
                                (op.multiple & 0x0F));
  };
  auto level = [](const Operator& op) {
    return static_cast<uint8_t>(((op.keyScaleLevel & 3) << 6) | (op.level & 0x3F));
  };
  // Two four-bit values share a byte: attack 15 with decay 5 gives 0xF5.
  auto rates = [](uint8_t high, uint8_t low) {
    return static_cast<uint8_t>(((high & 15) << 4) | (low & 15));
  };
  const Operator& m = patch.modulator;
  const Operator& c = patch.carrier;
  KobInstrument instrument;
  instrument.number = number;
  instrument.data = {character(c),
                     character(m),
                     level(c),
                     level(m),
                     rates(c.attack, c.decay),
                     rates(m.attack, m.decay),
                     rates(c.sustain, c.release),
                     rates(m.sustain, m.release),
                     static_cast<uint8_t>(((patch.feedback & 7) << 1) | (patch.additive ? 1 : 0)),
                     static_cast<uint8_t>(c.wave & 3),
                     static_cast<uint8_t>(m.wave & 3)};
  return instrument;
}
