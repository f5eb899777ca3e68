// The FM chip emulator's door: a software model of the two-operator FM
// synthesiser with nine channels, a rhythm section, two timers and a status
// port. Instances live in a table of four and are named by their index.
#pragma once

#include <cstdint>

// Hooks a host may set on an instance; a null hook means none.
using FmTimerHandler = void (*)(int param, double seconds);
using FmIrqHandler = void (*)(int param, int level);
using FmWriteHandler = void (*)(int param, int zero);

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
