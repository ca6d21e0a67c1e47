// The loop of a run that keeps the clock (no SYNC): it learns the clock's own
// rate from the offsets it sees, corrected for what it has applied since,
// and slews what is left. Reached only through pll_std once PLL_Keep has
// switched it on.
#pragma once

#include <cstdint>

#include "diag/ocx_stdio.h"
#include "diag/param.h"

namespace veltor {

extern param_row pll_keep_param_table[];
extern double param_pll_keep_window;
extern double param_pll_keep_phase_time;
extern double param_pll_keep_step_after;
extern double param_pll_keep_sample_age;
extern double param_pll_keep_rate_noise;

// One combined measurement, as the PLL hook gets it.
void pll_keep(ocx* o, double offset, double weight);
// True once the start-up decision was taken.
bool pll_keep_decided();
// Forgets everything the keeping loop learnt.
void pll_keep_reset();

// The rate in s/s (the clock's correction, e.g. -99.874e-6 for a clock 100 ppm fast) that a run
// kept from before; called before the run. The loop runs the clock at it from its start-up
// decision on, while it still checks it against the samples.
void PLL_Keep_Seed_Rate(double rate);
// The rate the clock is run at now, s/s.
double PLL_Keep_Rate();
// True once the loop has settled (its rate is learnt from enough samples to be trusted).
bool PLL_Keep_Settled();

// What the loop has applied to the clock, steps and rates, from the first
// measurement up to local seconds l (since that measurement). For tests and
// for the loop itself.
double pll_keep_applied(double l);
// What the loop has applied to the clock up to now (0 before the first
// measurement), and how far the clock's offset has moved since the loop
// stood at `applied`, `seconds` ago: what it applied since, and what the
// clock's own rate made. The combiner carries older samples along with it.
double pll_keep_applied_now();
double pll_keep_moved_since(double applied, double seconds);
// The combiner's word on the measurement it hands on next: too blunt to slew
// by (a settled loop takes it into its line, and slews by it nothing).
void pll_keep_blunter(bool blunter);

}  // namespace veltor
