// The simulated timebase: a clock in memory that advances only by sleeps.
#pragma once

#include "time/todo.h"

namespace veltor {

void Time_Sim(todolist* tdl);
void Time_Sim_Bump(todolist* tdl, double when, double freq_step, double offset_step);
// Adds to the clock's own frequency error, s/s, from the next tick on (the
// next whole second of true time).
void Time_Sim_ChangeFreq(double freq_step);
extern double Time_Sim_delta;  // simulated local clock minus true time, seconds

}  // namespace veltor
