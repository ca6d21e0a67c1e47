// veltor-sim on the client's own system clock timebase: the virtual machine's
// clock, on virtual time, plays the local clock (its offset and frequency error
// and their bumps), timer.device reads, sets and times it, and the client's
// system clock timebase runs on it unchanged, corrections and all.
#pragma once

#include "aros/standin/sim/sim_net.h"
#include "sim/sim_options.h"
#include "time/todo.h"

namespace veltor {

// Starts the machine's clock at the simulated timebase's start, installs the
// system clock timebase and schedules the scenario's offset, frequency error
// and bumps as jobs on tdl. The timebase's waits are watched under the
// keeping (sim/sim_watch), and each bump looks before and after it.
void SimClock_Start(todolist* tdl, const scenario& sc);
// Adds to the local clock's own frequency error, s/s, from now on.
void SimClock_ChangeFreq(double change);
// True time, seconds since 1978-01-01, and the local clock's error on it.
double SimClock_TrueSeconds();
double SimClock_Error();
// The network's view: true time, passed on the machine; the local clock's
// error is in the client's own readings already, so the network adds none.
aros::sim::clock_hooks SimClock_NetHooks();

}  // namespace veltor
