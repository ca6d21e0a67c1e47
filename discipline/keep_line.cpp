// The keeping loop's line. Every sum is rounded to a double as it goes, so
// that 32-bit x86, whose intermediates are wider, fits the same line.
#include "discipline/keep_line.h"

#include <cmath>

#include "aros/rounded.h"

namespace veltor {

using aros::rounded;

// Once KEEP_POINTS are held, npt stays put and each new point overwrites the oldest.
void KL_Add(keep_points* kp, double t, double x, double w, double d) {
  kp->pt[kp->next] = keep_point{t, x, rounded(w), d};
  kp->next = (kp->next + 1) % KEEP_POINTS;
  if (kp->npt < KEEP_POINTS) kp->npt++;
}

// Slots 0 to npt - 1 are the ones in use, which holds only while a ring is filled from slot 0 up.
void KL_Shift(keep_points* kp, double by) {
  for (int k = 0; k < kp->npt; k++) kp->pt[k].x = rounded(kp->pt[k].x + by);
}

namespace {

// The k-th point of those held, oldest first.
const keep_point& KL_Point(const keep_points* kp, int k) {
  // In a full ring next - npt is negative or zero, and % would keep the sign: next 3 and npt 256
  // give -253, then 3 after adding KEEP_POINTS.
  int oldest = (kp->next - kp->npt + KEEP_POINTS) % KEEP_POINTS;
  return kp->pt[(oldest + k) % KEEP_POINTS];
}

struct sums {
  int n = 0;
  double w = 0, w2 = 0, t = 0, x = 0, d = 0;
};

sums first_sums(const keep_points* kp, double from, double t) {
  sums s;
  for (int k = 0; k < kp->npt; k++) {
    const keep_point& p = kp->pt[k];
    if (p.t < from) continue;
    double w = p.w;
    s.n++;
    s.w = rounded(s.w + w);
    s.w2 = rounded(s.w2 + w * w);
    // Times are summed relative to t, so the mean time in KL_Fit is too.
    s.t = rounded(s.t + w * (p.t - t));
    s.x = rounded(s.x + w * p.x);
    s.d = rounded(s.d + w * p.d);
  }
  return s;
}

// Reads slope and at_t, so KL_Fit must set both first; sw is the weight sum of the same points.
double weighted_spread(const keep_points* kp, double from, double t, const keep_line& l, double sw) {
  double sr = 0;
  for (int k = 0; k < kp->npt; k++) {
    const keep_point& p = kp->pt[k];
    if (p.t < from) continue;
    double r = rounded(p.x - (l.at_t + l.slope * (p.t - t)));
    sr = rounded(sr + p.w * r * r);
  }
  return rounded(std::sqrt(sr / sw));
}

}  // namespace

bool KL_Fit(const keep_points* kp, double from, double t, double min_span, keep_line* line) {
  sums s = first_sums(kp, from, t);
  if (s.n < 2) return false;
  double mt = rounded(s.t / s.w), mx = rounded(s.x / s.w);
  double sxx = 0, sxy = 0;
  for (int k = 0; k < kp->npt; k++) {
    const keep_point& p = kp->pt[k];
    if (p.t < from) continue;
    double dt = rounded(p.t - t - mt), w = p.w;
    sxx = rounded(sxx + w * dt * dt);
    sxy = rounded(sxy + w * dt * (p.x - mx));
  }
  double span2 = rounded(sxx / s.w);
  // Two equal points min_span apart have variance min_span^2 / 4: for 10 s, 25, which is still
  // refused. Written negated, the test also refuses the NaN that zero total weight gives, and no
  // zero sxx reaches the division.
  if (!(span2 > min_span * min_span / 4)) return false;
  line->slope = rounded(sxy / sxx);
  line->at_t = rounded(mx - line->slope * mt);
  line->mean_t = mt;
  line->span2 = span2;
  line->n = s.n;
  // Equal weights give n; weights 3 and 1 give 16 / 10 = 1.6.
  line->n_eff = rounded(s.w * s.w / s.w2);
  line->distance = rounded(s.d / s.w);
  line->spread = s.n > 2 ? weighted_spread(kp, from, t, *line, s.w) : 0.0;
  return true;
}

double KL_Mean_Weight(const keep_points* kp, double from) {
  double sum = 0;
  int n = 0;
  for (int k = 0; k < kp->npt; k++) {
    if (kp->pt[k].t < from) continue;
    sum = rounded(sum + kp->pt[k].w);
    n++;
  }
  return n > 0 ? rounded(sum / n) : 0.0;
}

// Counts first, then walks oldest first to point n / 2 + 1: the third of four or of five. With no
// points it returns from.
double KL_Half(const keep_points* kp, double from) {
  int n = 0;
  for (int k = 0; k < kp->npt; k++)
    if (KL_Point(kp, k).t >= from) n++;
  int seen = 0;
  double half_t = from;
  for (int k = 0; k < kp->npt && seen <= n / 2; k++) {
    const keep_point& p = KL_Point(kp, k);
    if (p.t < from) continue;
    half_t = p.t;
    seen++;
  }
  return half_t;
}

// t must be the time the line was fitted for. Residuals + + - - + make 3 runs; a point exactly on
// the line counts as below.
int KL_Runs(const keep_points* kp, double from, const keep_line& line, double t, int* n) {
  int runs = 0;
  bool above = false;
  *n = 0;
  for (int k = 0; k < kp->npt; k++) {
    const keep_point& p = KL_Point(kp, k);
    if (p.t < from) continue;
    bool a = p.x > line.at_t + line.slope * (p.t - t);
    if (*n == 0 || a != above) runs++;
    above = a;
    (*n)++;
  }
  return runs;
}

}  // namespace veltor
