// A timebase for tests: the clock reads a time the test sets, a sleep moves it
// on at once, and steps and slews are recorded and applied as asked.
#pragma once

#include <vector>

#include "time/time_stuff.h"

namespace veltor::testing {

struct fake_adjust {
  double offset, duration, frequency;
};

struct fake_clock_state {
  timestamp now;
  std::vector<double> sleeps;        // every duration TB_Sleep was asked for
  std::vector<double> steps;         // every offset TB_Step was asked for
  std::vector<fake_adjust> adjusts;  // every TB_Adjust call
  int sleep_result = 0;              // what TB_Sleep returns; 1 leaves the time
};

extern fake_clock_state fake_clock;

// Installs the four hooks on a clock that reads start_seconds, and clears the
// records. A step moves the clock and adds one to TB_generation.
void install_fake_clock(double start_seconds = 1000.0);
void fake_clock_set(double seconds);
void fake_clock_advance(double seconds);
double fake_clock_seconds();

}  // namespace veltor::testing
