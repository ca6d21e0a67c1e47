// The line a keeping run learns the clock's own rate from: a weighted least
// squares fit through the offsets it measured (less what it applied), over
// the points after a time, with what the points say of the line's error.
#pragma once

namespace veltor {

struct keep_point {
  double t;  // local seconds, less the steps made before
  double x;  // the offset, less what was applied up to then
  double w;  // its weight in the fit
  double d;  // its distance, 1 / the combiner's weight: how blunt it was
};

constexpr int KEEP_POINTS = 256;  // measurements the line is fitted to

// The points, oldest first from the slot after the newest.
struct keep_points {
  keep_point pt[KEEP_POINTS];
  int npt, next;  // points held, and the slot of the next one
};

struct keep_line {
  double slope, at_t;  // the line: its slope, and its value at the time fitted for
  double spread;       // the weighted RMS of the points about it; 0 for two points
  double mean_t;       // the points' weighted mean time, less the time fitted for
  double span2;        // the weighted variance of their times, s^2
  double n_eff;        // the number of equal points that weigh as much
  double distance;     // the points' weighted mean distance
  int n;
};

void KL_Add(keep_points* kp, double t, double x, double w, double d);
// Moves every point by `by` (a jump: the rate they show stays).
void KL_Shift(keep_points* kp, double by);
// The line through the points from `from` on, for the time t. False when
// they span too little time (min_span seconds, as two equal points that far
// apart would span it) to tell a slope.
bool KL_Fit(const keep_points* kp, double from, double t, double min_span, keep_line* line);
// The mean weight of the points from `from` on; 0 for none.
double KL_Mean_Weight(const keep_points* kp, double from);
// The time before which the older half of the points from `from` on lie.
double KL_Half(const keep_points* kp, double from);
// The number of runs of one sign of the residuals from the line, and the
// points counted.
int KL_Runs(const keep_points* kp, double from, const keep_line& line, double t, int* n);

}  // namespace veltor
