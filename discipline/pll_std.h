// The standard PLL: one start-up step when the clock is far off, then slews
// with proportional and integral terms.
#pragma once

#include "diag/param.h"

namespace veltor {

using pll_f = void(ocx* o, double offset, double weight);
extern pll_f* PLL;  // null until PLL_Init

extern param_row pll_std_param_table[];
extern double param_pll_std_p_init;
extern double param_pll_std_i_init;
extern double param_pll_std_capture_time;
extern double param_pll_std_stiffen_rate;
extern double param_pll_std_p_limit;

void PLL_Init();
// Puts the loop back as the program starts it: not started, nothing
// integrated, nothing decided. For tests, which run it again and again.
void PLL_Reset();
// True once the PLL has taken its start-up decision (stepped the clock or found
// it close enough) on a usable measurement: the run has synchronised.
bool PLL_Synchronized();

}  // namespace veltor
