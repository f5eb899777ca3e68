// Channel programming: everything the player does to the chip. An event
// becomes key off, instrument, pitch and key on; on every tick the continuous
// effects (portamento, volume slide, tone slide) move one step. The player
// never reads the chip back: it keeps its own copies of the carrier's level
// and of the frequency registers and works on those.
#include "player_core.h"

/*
** F-number of each note of an octave, indexed by the event's note value.
** Entry 0 stands for "no note" and is never written. The twelve values run
** from 363 to 686; note 12 is therefore one octave above F-number 343, the
** bottom of the range that pitch changes write.
*/
static constexpr int32_t noteFNumber[13] = {0,   363, 385, 408, 432, 458, 485,
                                            514, 544, 577, 611, 647, 686};
static_assert(noteFNumber[1] == 363 && noteFNumber[12] == 686 && noteFNumber[6] == 485);

/*
** The modulator's 0x20-group register of each channel; the modulator's
** register in group G is operatorBase + (G - 0x20), the carrier's three
** higher. The operators of a channel are not contiguous: three channels share
** each block of eight operator addresses.
*/
static constexpr uint8_t operatorBase[channelCount] = {0x20, 0x21, 0x22, 0x28, 0x29,
                                                       0x2A, 0x30, 0x31, 0x32};
static_assert(operatorBase[0] == 0x20 && operatorBase[3] == 0x28 && operatorBase[8] == 0x32);

// One octave of linear pitch: F-numbers 343..685 within a block.
static constexpr int pitchOctave = 343;

static constexpr uint16_t keyOnBit = 0x2000;
static constexpr uint16_t fNumberBits = 0x03FF;
static constexpr uint16_t blockBits = 0x1C00;

static void put(const RegisterSink& sink, int reg, int value) {
  sink.write(sink.context, static_cast<uint8_t>(reg), static_cast<uint8_t>(value));
}

void channelLoadInstrument(PlayerState& s, const RegisterSink& sink, int channel, int instrument) {
  const uint8_t* d = s.instruments[instrument];
  if (!d) return;
  s.carrierLevel[channel] = d[2];
  int r = operatorBase[channel];
  // Modulator before carrier in each group, the channel register last.
  put(sink, r, d[1]);
  put(sink, r + 0x03, d[0]);
  put(sink, r + 0x20, d[3]);
  put(sink, r + 0x23, d[2]);
  put(sink, r + 0x40, d[5]);
  put(sink, r + 0x43, d[4]);
  put(sink, r + 0x60, d[7]);
  put(sink, r + 0x63, d[6]);
  put(sink, r + 0xC0, d[10]);
  put(sink, r + 0xC3, d[9]);
  put(sink, 0xC0 + channel, d[8]);
}

// Volume 63 is loudest: the carrier's total level becomes 63 - volume while
// its key-scale bits stay.
void channelSetVolume(PlayerState& s, const RegisterSink& sink, int channel, int volume) {
  if (volume > 63) volume = 63;
  s.carrierLevel[channel] =
      static_cast<uint8_t>((s.carrierLevel[channel] & 0xC0) + ((volume ^ 0x3F) & 0xFF));
  put(sink, operatorBase[channel] + 0x23, s.carrierLevel[channel]);
}

int channelGetPitch(const PlayerState& s, int channel) {
  int regs = s.pitchRegs[channel];
  return (regs & fNumberBits) + ((regs >> 10) & 7) * pitchOctave - pitchOctave;
}

/*
** A linear pitch maps to F-number 343..685 and a block; blocks wrap after 7.
** There is no pitch below 0: a portamento down past the bottom, or a slide on
** a channel that never had a note (pitch -343), stops at pitch 0.
*/
void channelSetPitch(PlayerState& s, const RegisterSink& sink, int channel, int pitch) {
  if (pitch < 0) pitch = 0;
  int fNumber = pitch % pitchOctave + pitchOctave;
  int block = (pitch / pitchOctave) & 7;
  uint16_t regs = s.pitchRegs[channel];
  regs = static_cast<uint16_t>((regs & ~(fNumberBits | blockBits)) | (block << 10) | fNumber);
  s.pitchRegs[channel] = regs;
  put(sink, 0xB0 + channel, regs >> 8);
  put(sink, 0xA0 + channel, regs & 0xFF);
}

// The two effects that move the song position rather than a channel. The
// silent run of the song-length search applies only these.
static void applySequencingEffect(PlayerState& s, const KobEventFields& e) {
  if (kobEventJumps(e)) s.pendingJump = static_cast<uint8_t>(e.param | 0x80);
  if (e.effect == 15) s.speed = static_cast<uint8_t>(e.param);
}

// Volume slide steps: 1..49 lower the volume, 51..127 raise it by param - 50.
static int8_t volumeSlideStep(int param) {
  return static_cast<int8_t>(param < 50 ? param : 50 - param);
}

static void startNote(PlayerState& s, const RegisterSink& sink, int channel,
                      const KobEventFields& e) {
  // Every note starts from a key off, also on a channel that still sounds.
  s.pitchRegs[channel] = static_cast<uint16_t>(s.pitchRegs[channel] & ~keyOnBit);
  put(sink, 0xB0 + channel, s.pitchRegs[channel] >> 8);
  if (e.instrument != 0) {
    // An instrument the module lacks leaves the carrier silenced.
    channelSetVolume(s, sink, channel, 0);
    channelLoadInstrument(s, sink, channel, e.instrument);
  }
  if (e.note == 15) return;
  s.pitchRegs[channel] =
      static_cast<uint16_t>((noteFNumber[e.note] & fNumberBits) | (e.octave << 10) | keyOnBit);
  put(sink, 0xA0 + channel, s.pitchRegs[channel] & 0xFF);
  put(sink, 0xB0 + channel, s.pitchRegs[channel] >> 8);
}

void channelPlayEvent(PlayerState& s, const RegisterSink& sink, int channel, uint32_t eventWord) {
  KobEventFields e = kobDecodeEvent(eventWord);
  if (sinkIsSilent(sink)) {
    applySequencingEffect(s, e);
    return;
  }
  if (e.note != 0 && e.effect == 3) {
    // A tone slide to a note only sets the goal: no key off, no instrument.
    s.slideTarget[channel] = e.octave * pitchOctave + noteFNumber[e.note] - pitchOctave;
    s.slideActive[channel] = 1;
    if (e.param != 0) s.slideSpeed[channel] = static_cast<uint8_t>(e.param);
    return;
  }
  if (e.note != 0) startNote(s, sink, channel, e);
  switch (e.effect) {
    case 1:
      s.portaStep[channel] = static_cast<int8_t>(e.param);
      break;
    case 2:
      s.portaStep[channel] = static_cast<int8_t>(-e.param);
      break;
    case 3:
      if (e.param != 0) s.slideSpeed[channel] = static_cast<uint8_t>(e.param);
      s.slideActive[channel] = 1;
      break;
    case 5:
      s.volumeSlide[channel] = volumeSlideStep(e.param);
      s.slideActive[channel] = 1;
      break;
    case 10:
      s.volumeSlide[channel] = volumeSlideStep(e.param);
      break;
    case 12:
      channelSetVolume(s, sink, channel, e.param);
      break;
    case 13:
    case 15:
      applySequencingEffect(s, e);
      break;
    default:
      break;
  }
}

static void slideStep(PlayerState& s, const RegisterSink& sink, int channel) {
  int p = channelGetPitch(s, channel);
  int t = s.slideTarget[channel];
  int step = s.slideSpeed[channel];
  // A step that lands on the target does not finish the slide; the next
  // tick finds the pitch equal to the target and finishes it.
  if (p > t && p - step >= t) {
    channelSetPitch(s, sink, channel, p - step);
  } else if (p < t && p + step <= t) {
    channelSetPitch(s, sink, channel, p + step);
  } else {
    s.slideActive[channel] = 0;
    channelSetPitch(s, sink, channel, t);
  }
}

/*
** Three passes in a fixed order: portamento, then volume, then tone slide.
** The volume pass rewrites every carrier's level on every tick, also when no
** slide runs, so the register traffic of a tick does not depend on the music.
*/
void channelRunEffects(PlayerState& s, const RegisterSink& sink) {
  if (sinkIsSilent(sink)) return;
  for (int c = 0; c < channelCount; ++c)
    if (s.portaStep[c] != 0) channelSetPitch(s, sink, c, channelGetPitch(s, c) + s.portaStep[c]);
  for (int c = 0; c < channelCount; ++c) {
    int v = (63 - (s.carrierLevel[c] & 0x3F)) - s.volumeSlide[c];
    channelSetVolume(s, sink, c, v < 0 ? 0 : (v > 63 ? 63 : v));
  }
  for (int c = 0; c < channelCount; ++c)
    if (s.slideActive[c]) slideStep(s, sink, c);
}
