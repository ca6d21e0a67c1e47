// Sums over the course of the true error: crossings of a bound found on the
// straight pieces, squares integrated exactly over them.
#include "sim/sim_course.h"

#include <cmath>

namespace veltor {
namespace {

double error_at(const error_point& a, const error_point& b, double t) {
  if (b.t == a.t) return b.error;
  return a.error + (b.error - a.error) * (t - a.t) / (b.t - a.t);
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
error_stats Sim_StatsFrom(const std::vector<error_point>& c, double from) {
  double sum = 0.0, span = 0.0, largest = 0.0;
  for (std::size_t i = 0; i + 1 < c.size(); i++) {
    error_point a = c[i], b = c[i + 1];
    if (b.t <= from) continue;  // nothing of it lies after from
    if (a.t < from) a = {from, error_at(a, b, from)};
    double len = b.t - a.t;
    sum += len * (a.error * a.error + a.error * b.error + b.error * b.error) / 3.0;
    span += len;
    // A jump (a step, a bump) leaves its value before it behind.
    if (len > 0.0) largest = std::fmax(largest, std::fabs(a.error));
    largest = std::fmax(largest, std::fabs(b.error));
  }
  return {span > 0 ? std::sqrt(sum / span) : 0.0, largest};
}

}  // namespace veltor
