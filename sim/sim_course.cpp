// Sums over the course of the true error: crossings of a bound found on the
// straight pieces, squares and the time within a bound integrated exactly
// over them. Every instant weighs the same: the extra points at the clock's
// settings only mark where a piece ends, so however densely the settings
// come, they weigh no more than the time they span (samples at the settings
// alone would see the clock just as each setting leaves it, at the bottom of
// every tooth of a sawtooth).
#include "sim/sim_course.h"

#include <cmath>

namespace veltor {
namespace {

double error_at(const error_point& a, const error_point& b, double t) {
  if (b.t == a.t) return b.error;
  return a.error + (b.error - a.error) * (t - a.t) / (b.t - a.t);
}

// The length of the part of a straight piece within the bound: one interval,
// as the magnitude of a straight piece is convex.
double time_within(const error_point& a, const error_point& b, double bound) {
  double len = b.t - a.t;
  if (b.error == a.error) return std::fabs(a.error) <= bound ? len : 0.0;
  double s1 = (-bound - a.error) / (b.error - a.error);
  double s2 = (bound - a.error) / (b.error - a.error);
  double lo = std::fmax(0.0, std::fmin(s1, s2)), hi = std::fmin(1.0, std::fmax(s1, s2));
  return hi > lo ? (hi - lo) * len : 0.0;
}

}  // namespace

// The magnitude of a straight piece is convex: a piece whose ends are within
// the bound lies within it, so the last point outside decides.
double Sim_SettledFrom(const std::vector<error_point>& c, double bound) {
  if (c.empty() || std::fabs(c.back().error) > bound) return -1.0;
  for (std::size_t i = c.size() - 1; i-- > 0;) {
    if (std::fabs(c[i].error) <= bound) continue;
    const error_point &a = c[i], &b = c[i + 1];
    if (b.t == a.t) return a.t;
    double level = a.error > 0 ? bound : -bound;
    return a.t + (b.t - a.t) * (level - a.error) / (b.error - a.error);
  }
  return c.front().t;
}

// Each piece's square integrates to its length times (a² + ab + b²) / 3, and
// its extremes are at its ends.
error_stats Sim_StatsFrom(const std::vector<error_point>& c, double from, double bound) {
  double sum = 0.0, span = 0.0, largest = 0.0, within = 0.0;
  for (std::size_t i = 0; i + 1 < c.size(); i++) {
    error_point a = c[i], b = c[i + 1];
    if (b.t <= from) continue;  // nothing of it lies after from
    if (a.t < from) a = {from, error_at(a, b, from)};
    double len = b.t - a.t;
    sum += len * (a.error * a.error + a.error * b.error + b.error * b.error) / 3.0;
    span += len;
    within += time_within(a, b, bound);
    // A jump (a step, a bump) leaves its value before it behind.
    if (len > 0.0) largest = std::fmax(largest, std::fabs(a.error));
    largest = std::fmax(largest, std::fabs(b.error));
  }
  if (span <= 0) return {0.0, largest, std::fabs(largest) <= bound ? 1.0 : 0.0};
  return {std::sqrt(sum / span), largest, within / span};
}

std::vector<error_point> Sim_EverySecond(const std::vector<error_point>& c) {
  std::vector<error_point> seconds;
  if (c.empty()) return seconds;
  std::size_t i = 0;
  for (double t = std::ceil(c.front().t); t <= c.back().t; t += 1.0) {
    while (i + 1 < c.size() && c[i + 1].t <= t) i++;  // c[i] is the last point at or before t
    seconds.push_back({t, i + 1 < c.size() ? error_at(c[i], c[i + 1], t) : c[i].error});
  }
  return seconds;
}

}  // namespace veltor
