// The course of the local clock's true error in a simulation, and what it
// sums up to. Between two points of the course the error moves linearly (the
// simulated clock runs at a constant rate between sleeps), and a jump is two
// points at the same time, so the sums are exact for the course.
#pragma once

#include <vector>

namespace veltor {

struct error_point {
  double t, error;  // seconds since the start; local clock minus true time
};

struct error_stats {
  double rms, largest;
};

// From when on the error stayed within bound until the end (where it last
// crossed the bound), or a negative value when it was outside at the end.
double Sim_SettledFrom(const std::vector<error_point>& course, double bound);

// The time-weighted RMS and the largest magnitude of the error from `from`
// on; a jump at `from` counts with its value after it.
error_stats Sim_StatsFrom(const std::vector<error_point>& course, double from);

}  // namespace veltor
