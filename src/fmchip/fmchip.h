// The FM chip emulator's door: a software model of the two-operator FM
// synthesiser with nine channels, a rhythm section, two timers and a status
// port. Instances live in a table of four and are named by their index, or
// are owned by the caller as FmChip records.
#pragma once

#include <cstdint>

// Hooks a host may set on an instance; a null hook means none.
using FmTimerHandler = void (*)(int param, double seconds);
using FmIrqHandler = void (*)(int param, int level);
// The write hook is told before every data-port write and before a CSM
// key-on; its second argument is reserved and always 0.
using FmWriteHandler = void (*)(int param, int reserved);

// Capacity of the instance table.
inline constexpr int fmMaxChips = 4;

// Lifecycle. fmCreateChips returns 0 on success and -1 when instances already
// exist, the count exceeds fmMaxChips or memory runs out (nothing is left
// half-made). Every other operation ignores an index that names no live
// instance, returning -1 (status results) or 0 (port and timer results).
int fmCreateChips(int count, int clock, int rate);
void fmDestroyChips();
int fmResetChip(int index);

// The two ports: an even port takes a register number, an odd port a value
// for the latched register. Both return the interrupt-request bit.
int fmWritePort(int index, int port, int value);
int fmReadPort(int index, int port);

// Timer overflow reported by the host (0 timer 1, else timer 2); returns the
// interrupt-request bit. Timer 1 in CSM mode keys every channel on and off.
int fmTimerExpired(int index, int timer);

int fmSetTimerCallback(int index, FmTimerHandler handler, int param);
int fmSetIrqCallback(int index, FmIrqHandler handler, int param);
int fmSetWriteCallback(int index, FmWriteHandler handler, int param);

// Renders count signed 16-bit mono samples into buffer. A count of 0 or less
// does nothing.
void fmRender(int index, int16_t* buffer, int count);

/*
** Chip records. Each chip holds all of its state: chips rendered one after
** another, or on different threads at once, give exactly what each gives
** alone. A chip is used by one thread at a time. Every fmChip* call works on
** a record; the index calls above are a thin door over these, on the
** records of the instance table. There are two ways to get a chip: make
** one of your own (fmChipCreate, released by fmChipDestroy), or look up
** the instance table's (fmTableChip).
*/
struct FmChip;  // opaque outside src/fmchip

// A chip owned by the caller, outside the instance table, in the power-on
// state (as after fmChipReset); nullptr when memory runs out. Safe to call
// from several threads at once: the shared tables are built once,
// thread-safely, and kept. fmChipDestroy ignores null.
FmChip* fmChipCreate(int clock, int rate);
void fmChipDestroy(FmChip* chip);
// The instance table's chip at index, or nullptr when the index names no
// live instance.
FmChip* fmTableChip(int index);

// Copies the whole state of `from` (registers, phases, envelopes, clocks,
// hooks) onto `to`, so that `to` renders on exactly as `from` would; a
// player keeps such copies to seek in a song. Null or equal chips: nothing.
void fmChipCopy(FmChip* to, const FmChip* from);
void fmChipReset(FmChip* chip);
int fmChipWritePort(FmChip* chip, int port, int value);
int fmChipReadPort(FmChip* chip, int port);
int fmChipTimerExpired(FmChip* chip, int timer);
void fmChipSetTimerHandler(FmChip* chip, FmTimerHandler handler, int param);
void fmChipSetIrqHandler(FmChip* chip, FmIrqHandler handler, int param);
void fmChipSetWriteHandler(FmChip* chip, FmWriteHandler handler, int param);
void fmChipRender(FmChip* chip, int16_t* buffer, int count);

/*
** Moves the chip on by count samples (0 or less: nothing) without making
** them: afterwards its whole state (phases, envelopes, oscillators, noise,
** every operator's output history) is what fmChipRender of count samples
** would have left, so it renders on exactly as if it had rendered them. A
** seek's way forward. Its cost is the chip's clocks and envelopes, plus
** hearing, on every sample, only the first operators whose feedback is on
** (an operator's output is state only through its own feedback history;
** the others are heard for the last two samples alone).
*/
void fmChipAdvance(FmChip* chip, int64_t count);

/*
** The one part of a chip's state that depends on the operators' outputs:
** the last two outputs of each channel's first operator (its feedback
** history). Everything else (phases, envelopes, oscillators, noise,
** timers) moves the same whatever the operators output.
*/
struct FmHistories {
  int32_t previous[9];
  int32_t last[9];
};
void fmChipHistories(const FmChip* chip, FmHistories* histories);
// Sets the histories of the channels in `channels` (bit c: channel c).
void fmChipSetHistories(FmChip* chip, const FmHistories* histories, unsigned channels);

/*
** fmChipAdvance for a share of the channels: the whole state moves on as
** fmChipAdvance moves it, but only the channels in `channels` hear their
** feedback on the way, so only their histories come out exact; the
** others' are left stale. Copies of one chip advanced with shares that
** cover the nine channels, their histories gathered into one of them, make
** that one exactly what fmChipAdvance makes: a long seek's way of using
** several cores. With `only`, the other channels' envelopes are left
** behind as well: for a copy whose other channels are thrown away.
** fmAllChannels without `only`: fmChipAdvance itself.
*/
void fmChipAdvanceShare(FmChip* chip, int64_t count, unsigned channels, bool only);

/*
** Channels on their own. A channel's contribution to a sample is
** everything the chip adds to its output sum for that channel: the second
** operator's output, and with the additive connection also the first
** operator's output of the sample before; in rhythm mode channel 6 carries
** the bass drum, channel 7 the hi-hat and the snare, channel 8 the tom-tom
** and the top cymbal, each drum doubled as the chip doubles it. The mono
** output is the sum of the nine contributions clipped to 16 bits.
**
** All of these calls run the whole chip exactly as fmChipRender does: a
** channel left out of a mix still runs completely (phases, envelopes,
** modulation), so the chip's state after any of them is the state
** fmChipRender leaves, and a channel heard again later sounds as if it had
** never been left out. Any of them may follow any other on one chip.
*/
inline constexpr unsigned fmAllChannels = 0x1FF;  // bit c: channel c (0..8) is heard

// The mono mix of the channels whose bits channelMask has, clipped to 16
// bits as the chip clips its sum. With fmAllChannels this is fmChipRender's
// output, bit for bit.
void fmChipRenderMasked(FmChip* chip, int16_t* buffer, int count, unsigned channelMask);

// Metered rendering for the player's level display: like fmChipRenderMasked (of every channel,
// by default), and also raises peaks[ch] (ch 0..8) to the largest |output| channel ch gave during
// the call (before mixing and clipping, whether the mask hears the channel or not; in rhythm mode
// channel 6 carries the bass drum, 7 hi-hat + snare, 8 tom-tom + cymbal). The samples are
// identical to the unmetered call's, and the unmetered path pays nothing for it.
void fmChipRenderMetered(FmChip* chip, int16_t* buffer, int count, uint16_t peaks[9],
                         unsigned channelMask = fmAllChannels);

// The nine contributions of every sample in one run of the chip, unclipped:
// stems[9 * n + c] is channel c's contribution to sample n (each is within
// +-16336). Their sum, clipped to 16 bits, is fmChipRender's sample.
void fmChipRenderStems(FmChip* chip, int32_t* stems, int count);

/*
** Stereo. Each channel has a pan position from -fmPanHard (hard left)
** through 0 (centre) to fmPanHard (hard right). The pan law is a balance:
** a channel is heard at its full mono level on its own side and on both
** sides when centred, and the far side falls linearly to silence at the
** hard position:
**
**   gain left  = fmPanHard - max(pan, 0)      (fmPanHard is 1)
**   gain right = fmPanHard + min(pan, 0)
**   left  = clip16(floor((sum of contribution * gain left  + 128) / 256))
**
** and right likewise: one rounding for the whole sum, half up. With every
** pan centred both sides are the mono output, bit for bit. fmStereoGains
** turns nine pans (clamped to +-fmPanHard) and a channel mask into the
** gains; a channel left out of channelMask has gain 0 on both sides.
**
** The mask and the pans are arguments of the render calls, not part of the
** chip's state: a copy of a chip (a player's checkpoint) carries none, and
** the caller keeps them, to change between any two calls.
*/
inline constexpr int fmPanHard = 256;
struct FmStereoGains {
  int16_t left[9];
  int16_t right[9];
};
FmStereoGains fmStereoGains(const int pans[9], unsigned channelMask);
// Interleaved frames: frames[2n] left, frames[2n + 1] right. With peaks,
// metered as fmChipRenderMetered meters.
void fmChipRenderStereo(FmChip* chip, int16_t* frames, int count, const FmStereoGains& gains,
                        uint16_t peaks[9] = nullptr);

/*
** The sample loop exists for several instruction sets: "avx2" (chosen on
** x86-64 machines that have it), "sse2" (every other x86-64 machine) and
** "scalar" (every machine). All give the same samples. The environment
** variable KORVO_CHIP_PATH, read once when the process first renders, asks
** for one of them by name; a name the machine cannot run, or an unknown
** one, gets the usual choice. The name of the path in use:
*/
const char* fmChipPathName();
