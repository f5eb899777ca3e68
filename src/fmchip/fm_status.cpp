#include "fm_state.h"
