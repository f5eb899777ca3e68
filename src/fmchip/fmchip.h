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
// Metered rendering for the player's level display: like fmChipRender, and also raises peaks[ch]
// (ch 0..8) to the largest |output| channel ch gave during the call (before mixing and clipping;
// in rhythm mode channel 6 carries the bass drum, 7 hi-hat + snare, 8 tom-tom + cymbal). The
// samples are identical to the unmetered call's, and the unmetered path pays nothing for it.
void fmChipRenderMetered(FmChip* chip, int16_t* buffer, int count, uint16_t peaks[9]);
