// The chip's testing library: the per-sample statement of the chip's rules
// and its clocks as whole-chip steps, for the tests, which hold the sample
// loop to them. Linked by tests only, never by a shipped library.
#pragma once

#include "fm_state.h"

/*
** The chip's clocks as whole-chip steps, each the plain statement of one
** rule over all eighteen operators. The sample loop runs the same rules
** channel by channel (fm_clocks.h); these forms step one clock at a time.
*/
FmLfoValues fmStepLfos(FmChip* chip);
void fmClockAllEnvelopes(FmChip* chip);
void fmAdvancePhases(FmChip* chip, int32_t column);
void fmStepNoise(FmChip* chip);

// The per-sample rules, one sample at a time, which the sample loop must
// match sample for sample and in its final state.
void fmReferenceRender(FmChip* chip, int16_t* buffer, int count);
