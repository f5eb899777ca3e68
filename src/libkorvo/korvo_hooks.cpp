// Looking inside a song: its instruments decoded into their register
// fields, and the hook that receives every register write the song makes
// to its chip, with the sample position it is heard from.
#include <cstring>

#include "korvo_song.h"

using namespace korvo_internal;

namespace {

// The frequency multiple a 4-bit multiple field selects, times two (the
// field 0 gives a half; 11 and 13 repeat the step below, 15 the one below).
constexpr uint8_t multipleTimesTwo[16] = {1,  2,  4,  6,  8,  10, 12, 14,
                                          16, 18, 20, 20, 24, 24, 30, 30};

/*
** Data bytes 2k go to the carrier's register of group k and 2k + 1 to the
** modulator's (groups 0x20, 0x40, 0x60, 0x80); byte 8 is the channel's
** feedback and connection; bytes 9 and 10 are the carrier's and the
** modulator's waveform.
*/
korvo_operator decodeOperator(const uint8_t* data, int first) {
  uint8_t flags = data[first], levels = data[first + 2], rates = data[first + 4],
          sustain = data[first + 6];
  korvo_operator op{};
  op.multiple_field = flags & 0x0F;
  op.multiple_x2 = multipleTimesTwo[flags & 0x0F];
  op.tremolo = (flags >> 7) & 1;
  op.vibrato = (flags >> 6) & 1;
  op.sustained = (flags >> 5) & 1;
  op.key_scale_rate = (flags >> 4) & 1;
  op.key_scale_level = levels >> 6;
  op.level = levels & 0x3F;
  op.attack = rates >> 4;
  op.decay = rates & 0x0F;
  op.sustain = sustain >> 4;
  op.release = sustain & 0x0F;
  op.waveform = data[first + 9] & 3;
  return op;
}

// The engine's write hook, passed on with the C types.
void passWrite(void* context, int64_t position, uint8_t reg, uint8_t value) {
  auto* song = static_cast<korvo_song*>(context);
  song->writeHook(song->writeHookContext, position, reg, value);
}

// The instrument whose eleven data bytes are at `data` of the image, just
// after its record's number byte.
korvo_instrument decodeInstrument(const uint8_t* image, const uint8_t* data) {
  korvo_instrument instrument{};
  instrument.defined = 1;
  std::memcpy(instrument.data, data, sizeof instrument.data);
  instrument.carrier = decodeOperator(data, 0);
  instrument.modulator = decodeOperator(data, 1);
  instrument.feedback = (data[8] >> 1) & 7;
  instrument.additive = data[8] & 1;
  instrument.number = data[-1];
  instrument.offset = static_cast<uint32_t>(data - 1 - image);
  return instrument;
}

constexpr size_t instrumentFirstSize = KORVO_FIELD_END(korvo_instrument, offset);

}  // namespace

int korvo_get_instrument_sized(const korvo_song* song, int number, korvo_instrument* instrument,
                               size_t instrument_size) {
  if (song == nullptr || number < 1 || number > 31) return KORVO_ERROR_ARGUMENT;
  korvo_instrument full{};
  uint32_t length = 0;
  const uint8_t* image = songImage(song->song, &length);
  const PlayerState* header = songHeader(song->song);
  if (header && header->instruments[number])
    full = decodeInstrument(image, header->instruments[number]);
  return fillSized(instrument, instrument_size, instrumentFirstSize, full) ? KORVO_OK
                                                                           : KORVO_ERROR_ARGUMENT;
}

int korvo_get_defined_instrument_sized(const korvo_song* song, int index,
                                       korvo_instrument* instrument, size_t instrument_size) {
  if (song == nullptr) return KORVO_ERROR_ARGUMENT;
  const KobSummary* summary = songModuleSummary(song->song);
  if (summary == nullptr || index < 0 || static_cast<size_t>(index) >= summary->instruments.size())
    return KORVO_ERROR_ARGUMENT;
  uint32_t length = 0;
  const uint8_t* image = songImage(song->song, &length);
  const korvo_instrument full =
      decodeInstrument(image, image + summary->instruments[index].offset + 1);
  return fillSized(instrument, instrument_size, instrumentFirstSize, full) ? KORVO_OK
                                                                           : KORVO_ERROR_ARGUMENT;
}

int korvo_set_write_hook(korvo_song* song, korvo_write_hook hook, void* context) {
  if (song == nullptr) return KORVO_ERROR_ARGUMENT;
  song->writeHook = hook;
  song->writeHookContext = context;
  songSetWriteHook(song->song, hook ? passWrite : nullptr, song);
  return KORVO_OK;
}
