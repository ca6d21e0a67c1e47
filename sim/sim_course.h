// The course of the local clock's true error in a simulation, and what it
// sums up to. The course has a point at every setting of the clock and at
// every end of a wait; between two points the error moves linearly (the clock
// runs at a constant rate between them), and a jump is two points at the
// same time, so the sums are exact for the course, and the error at any
// moment, every whole second among them, lies on it.
#pragma once

#include <vector>

namespace veltor {

struct error_point {
  double t, error;  // seconds since the start; local clock minus true time
};

struct error_stats {
  double rms, largest;
  double within;  // the share of the time the error was within the bound, 0 to 1
};

// From when on the error stayed within bound until the end (where it last
// crossed the bound), or a negative value when it was outside at the end.
double Sim_SettledFrom(const std::vector<error_point>& course, double bound);

// The time-weighted RMS, the largest magnitude of the error and the share of
// the time within bound from `from` on; a jump at `from` counts with its value
// after it.
error_stats Sim_StatsFrom(const std::vector<error_point>& course, double from,
                          double bound = 1e-3);

// The error at every whole second from the course's first point to its last,
// at a jump the value after it.
std::vector<error_point> Sim_EverySecond(const std::vector<error_point>& course);

}  // namespace veltor
