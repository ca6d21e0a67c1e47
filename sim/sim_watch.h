// Following the local clock's true error through a simulation: a point of
// its course (sim/sim_course) at every setting of the clock and at every end
// of a wait, and the random walk of its frequency error, which changes at
// those points too.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/sim_course.h"

namespace veltor {

struct run_record {
  double start = 0.0;  // true time at the start, seconds
  std::vector<error_point> course;
  int steps = 0;
  double first_step_time = 0.0, first_step = 0.0;
};

// How the watch reads the clock it follows and changes its frequency error.
struct watched_clock {
  double (*true_seconds)();     // true time, seconds
  double (*true_error)();       // local minus true time, seconds
  void (*change_freq)(double);  // adds to the clock's own frequency error, s/s
};

// Wraps TB_Sleep as it is now, the timebase's own wait: installed under the
// keeping of the clock, a point before and after every piece of a wait
// brackets each correction the keeping makes between them. SimWatch_Start
// has to come before the first wait.
void SimWatch_Waits();
// Starts the course at true time now and wraps TB_Sleep, TB_Step and
// TB_Adjust as the client calls them: a point before and after each, so that
// the corrections at the end of a wait and at a new adjustment, and the
// steps, are bracketed too. With wander > 0 the clock's frequency error
// changes by a normal amount of that standard deviation for every whole
// second, drawn from a sequence of its own seeded by seed.
void SimWatch_Start(const watched_clock& clock, double wander, std::uint64_t seed);
// A point now: before and after a change of the clock that none of the hooks
// makes (a bump).
void SimWatch_Look();
const run_record& SimWatch_Record();

}  // namespace veltor
