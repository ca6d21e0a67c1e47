// The standard PLL: one start-up step when the clock is far off, then slews
// with proportional and integral terms.
#pragma once

#include "diag/param.h"

namespace veltor {

// The PLL hook: the combiner's one way to the clock. offset is the combined
// offset of the local clock, local minus server, in seconds (positive: the
// clock is ahead); weight is its score, in 1/s (about 2 / round-trip time for
// one sharp stratum-1 server; 1.0 when no candidate beat the combiner's
// start). The loop answers through TB_Step and TB_Adjust and traces a "PLL"
// line; nothing comes back. The combiner calls it after every delivery, so it
// must be installed before the first peer is polled: PLL_Init sets it to the
// standard loop, in the driver before the peer set exists, and veltor-sim
// then wraps it to trace the true error. Null until then.
using pll_f = void(ocx* o, double offset, double weight);
extern pll_f* PLL;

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
// Makes this a run that keeps the clock (no SYNC): from the first
// measurement on, the keeping loop (discipline/pll_keep.h) decides instead
// of the start-up, settling and tracking above, and its parameters join the
// table. The driver calls it after PLL_Init and before the PARAM items are
// applied; a SYNC run never calls it, and keeps this loop as it is.
void PLL_Keep();
bool PLL_Keeping();
// The seconds a source's sample counts for in the combiner of a keeping run.
extern double param_pll_keep_sample_age;
// True once the PLL has taken its start-up decision (stepped the clock or found
// it close enough) on a usable measurement: the run has synchronised.
bool PLL_Synchronized();

}  // namespace veltor
