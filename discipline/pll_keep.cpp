// The keeping loop. Everything it does to the clock, steps and rates, it
// adds up, so that it can take that off every measurement again: what is
// left is the offset the clock would have had on its own, and a straight
// line through those offsets over the last window is the clock's own rate.
// The loop runs the clock at minus that rate (bounded to what the timebase
// carries out) and slews each measured offset away, the faster the less
// noisy the offsets are about the line. When they stay on one side of it
// too long, the rate changed, and the older half of the window goes. The
// start-up step is the only one for a clock that drifts; an offset beyond
// STEP_OUT that lasts is a jump, and is stepped.
#include "discipline/pll_keep.h"

#include <cmath>

#include "aros/rounded.h"
#include "time/time_stuff.h"

namespace veltor {

using aros::rounded;

double param_pll_keep_window = 2400;
double param_pll_keep_phase_time = 1200;
double param_pll_keep_step_after = 60;
double param_pll_keep_sample_age = 200;
double param_pll_keep_rate_noise = 0.5e-6;

param_row pll_keep_param_table[] = {
    {"pll_keep_window", &param_pll_keep_window, 16, 100000, 2400,
     "Seconds of offsets the clock's rate is learnt from (without SYNC).\n\n"
     "Longer steadies the rate on noisy servers; shorter follows a wandering rate.",
     nullptr},
    {"pll_keep_phase_time", &param_pll_keep_phase_time, 1, 10000, 1200,
     "Most seconds an offset is slewed away over (without SYNC).\n\n"
     "Shorter corrects sooner, but passes more of a noisy server's jitter on.",
     nullptr},
    {"pll_keep_step_after", &param_pll_keep_step_after, 0, 86400, 60,
     "Seconds an offset above 128 ms lasts before it is stepped (without SYNC).",
     nullptr},
    {"pll_keep_sample_age", &param_pll_keep_sample_age, 10, 100000, 200,
     "Seconds a server's last sample is combined for (without SYNC).",
     nullptr},
    {"pll_keep_rate_noise", &param_pll_keep_rate_noise, 1e-9, 1e-4, 0.5e-6,
     "Error of the rate learnt allowed for, s/s (without SYNC).\n\n"
     "An offset is slewed away over the time this error takes to build up the "
     "offsets' noise: larger follows a wandering rate sooner, smaller steadies "
     "the clock on noisy servers.",
     nullptr},
    {nullptr, nullptr, 0, 0, 0, nullptr, nullptr},
};

namespace {

constexpr double STARTUP_WAIT = 2.0;      // seconds of start-up before acting
constexpr double STARTUP_WEIGHT = 3.0;    // weights at or below: no measurement
constexpr double STEP_THRESHOLD = 0.001;  // the start-up step is made beyond this
constexpr double STEP_OUT = 0.128;        // offsets beyond: a jump, not a drift
constexpr double JUMP_MIN = 0.001;        // a point this far off the line is a jump
constexpr double MIN_SPAN = 1.0;          // seconds a line needs to give a rate
constexpr double PHASE_START = 30.0;      // the phase time at the start-up decision
constexpr double PHASE_GROWTH = 1.0 / 3;  // and its growth per second after it
constexpr int RUNS_MIN_POINTS = 8;        // points a change of the rate is judged on
constexpr int POINTS = 256;               // measurements the line is fitted to

// The PLL's states: the start-up decision is traced in 2, as a SYNC run's.
enum keep_state { KEEP_NOT_STARTED = 0, KEEP_WAITING = 1, KEEP_DECIDED = 2, KEEP_TRACKING = 3 };

struct keep_point {
  double t;  // local seconds, less the steps made before
  double x;  // the offset, less what was applied up to then
  double w;  // its weight in the fit: the combiner's weight, squared
};

// What has been applied, as of local seconds `at`, and the adjustment that
// runs from then on: the slew of `slew` seconds over `slew_time`, and the
// rate `freq` beside it.
struct keep_applied {
  double done, at, slew, slew_time, freq;
};

struct keep_loop {
  int mode;
  timestamp epoch;  // the local time of the first measurement
  double since;     // local seconds when the waiting began
  double last;      // local seconds of the last measurement used
  keep_applied ap;
  keep_point pt[POINTS];
  int npt, next;     // points held, and the slot of the next one
  double far_since;  // local seconds since the offset is beyond STEP_OUT; < 0: not
  double rate;       // the clock's own rate, as last fitted
  double stepped;    // the steps made so far: local seconds jumped with them
  double spread;     // RMS of the points about the line: the measurements' noise
  double cut;        // points before these seconds are left out: the rate changed
  bool decided;
  double decided_at;  // local seconds of the start-up decision
};

keep_loop kl;

double local_seconds() {
  timestamp now;
  TB_Now(&now);
  if (kl.mode == KEEP_NOT_STARTED) kl.epoch = now;
  return TS_Diff(&now, &kl.epoch);
}

double slewed_by(double elapsed) {
  if (!(kl.ap.slew_time > 0)) return 0.0;
  return kl.ap.slew * std::fmin(elapsed, kl.ap.slew_time) / kl.ap.slew_time;
}

// Folds what the adjustment has done up to l into `done`; a step of the
// clock by shift moves the local seconds too. What is left of the slew goes
// on, as the timebase carries it on past a step.
void rebase(double l, double shift) {
  double el = std::fmax(0.0, l - kl.ap.at);
  double slewed = slewed_by(el);
  kl.ap.done = rounded(pll_keep_applied(l) + shift);
  kl.ap.slew = rounded(kl.ap.slew - slewed);
  kl.ap.slew_time = std::fmax(0.0, kl.ap.slew_time - el);
  kl.ap.at = rounded(l + shift);
}

void add_point(double t, double x, double weight) {
  kl.pt[kl.next] = keep_point{t, x, rounded(weight * weight)};
  kl.next = (kl.next + 1) % POINTS;
  if (kl.npt < POINTS) kl.npt++;
}

// A point the line is fitted to: within the window before t, and not before
// the cut that the last change of the rate made.
bool in_fit(const keep_point& p, double t) {
  return p.t >= t - param_pll_keep_window && p.t >= kl.cut;
}

// The line through the points of the window before t: its slope, and its
// value at t. False when they span too little time to tell.
bool fit(double t, double* slope, double* at_t, double* spread = nullptr) {
  int n = 0;
  double sw = 0, st = 0, sx = 0;
  for (int k = 0; k < kl.npt; k++) {
    const keep_point& p = kl.pt[k];
    if (!in_fit(p, t)) continue;
    n++;
    sw = rounded(sw + p.w);
    st = rounded(st + p.w * (p.t - t));
    sx = rounded(sx + p.w * p.x);
  }
  if (n < 2) return false;
  double mt = rounded(st / sw), mx = rounded(sx / sw);
  double sxx = 0, sxy = 0;
  for (int k = 0; k < kl.npt; k++) {
    const keep_point& p = kl.pt[k];
    if (!in_fit(p, t)) continue;
    double dt = rounded(p.t - t - mt);
    sxx = rounded(sxx + p.w * dt * dt);
    sxy = rounded(sxy + p.w * dt * (p.x - mx));
  }
  // The span, as two equal points that far apart would give it.
  if (!(sxx / sw > MIN_SPAN * MIN_SPAN / 4)) return false;
  *slope = rounded(sxy / sxx);
  *at_t = rounded(mx - *slope * mt);
  if (spread != nullptr && n > 2) {
    double sr = 0;
    for (int k = 0; k < kl.npt; k++) {
      const keep_point& p = kl.pt[k];
      if (!in_fit(p, t)) continue;
      double r = rounded(p.x - (*at_t + *slope * (p.t - t)));
      sr = rounded(sr + p.w * r * r);
    }
    *spread = rounded(std::sqrt(sr / sw));
  }
  return true;
}

// A line that fits leaves the points on either side of it at random, so
// that its residuals change sign about every other point; far fewer runs of
// one sign say that the rate changed within the window. The older half is
// then left out, and the line fitted again to the newer.
bool rate_changed(double t, double slope, double line) {
  int n = 0, runs = 0;
  bool above = false;
  double half_t = t;
  int oldest = (kl.next - kl.npt + POINTS) % POINTS;
  for (int k = 0; k < kl.npt; k++) {
    const keep_point& p = kl.pt[(oldest + k) % POINTS];
    if (!in_fit(p, t)) continue;
    bool a = p.x > line + slope * (p.t - t);
    if (n == 0 || a != above) runs++;
    above = a;
    n++;
  }
  if (n < RUNS_MIN_POINTS || runs >= n / 6) return false;
  int seen = 0;
  for (int k = 0; k < kl.npt && seen <= n / 2; k++) {
    const keep_point& p = kl.pt[(oldest + k) % POINTS];
    if (!in_fit(p, t)) continue;
    half_t = p.t;
    seen++;
  }
  kl.cut = half_t;
  return true;
}

// The clock's own rate, and the noise of the measurements about it.
void learn_rate(double t) {
  double slope, line, spread = kl.spread;
  if (!fit(t, &slope, &line, &spread)) return;
  if (rate_changed(t, slope, line) && !fit(t, &slope, &line, &spread)) return;
  kl.rate = slope;
  kl.spread = spread;
}

void shift_points(double by) {
  for (int k = 0; k < kl.npt; k++) kl.pt[k].x = rounded(kl.pt[k].x + by);
}

void trace(ocx* o, double dt, double offset, double weight, double u, double d, double p) {
  Put(o, OCX_TRACE, "PLL %d %.3e %.3e %.3e -> %.3e %.3e %.3e %.3e %.3e\n", kl.mode, dt, offset,
      weight, u, d, kl.ap.freq, p, 0.0);
}

void step(ocx* o, double l, double offset) {
  rebase(l, -offset);
  kl.stepped = rounded(kl.stepped - offset);
  TB_Step(o, -offset);
  kl.far_since = -1;
}

// The rate to run the clock at: minus its own, as far as the timebase goes.
double bounded_rate() { return std::fmax(-TB_RATE_LIMIT, std::fmin(TB_RATE_LIMIT, -kl.rate)); }

// The time an offset is slewed over: as long as the rate's error allowed
// for takes to build up the measurements' noise, so that noise is not
// followed and drift is; within pll_keep_phase_time; and short while the
// rate is young, so that what its first guess missed goes soon.
double phase_time(double l) {
  double young = PHASE_START + (l - kl.decided_at) * PHASE_GROWTH;
  double noisy = kl.spread / param_pll_keep_rate_noise;
  return std::fmin(young, std::fmin(param_pll_keep_phase_time, noisy));
}

// The rate to run at, and the slew that takes offset away before the next
// measurement; together within what the timebase carries out.
void steer(ocx* o, double l, double dt, double offset, double weight) {
  double d = std::ceil(dt);
  double freq = bounded_rate();
  double p = std::fmin(1.0, dt / phase_time(l));
  double u = rounded(-offset * p);
  double room_up = rounded((TB_RATE_LIMIT - freq) * d);
  double room_down = rounded((-TB_RATE_LIMIT - freq) * d);
  u = std::fmax(room_down, std::fmin(room_up, u));
  rebase(l, 0.0);
  kl.ap.slew = u;
  kl.ap.slew_time = d;
  kl.ap.freq = freq;
  trace(o, dt, offset, weight, u, d, p);
  TB_Adjust(o, u, d, freq);
}

void track(ocx* o, double l, double offset, double weight) {
  kl.mode = KEEP_TRACKING;
  double dt = rounded(l - kl.last);
  double applied = pll_keep_applied(l);
  double t = rounded(l - kl.stepped), x = rounded(offset - applied);
  if (std::fabs(offset) > STEP_OUT) {
    if (kl.far_since < 0) kl.far_since = l;
    if (l - kl.far_since >= param_pll_keep_step_after) {
      trace(o, dt, offset, weight, 0.0, 0.0, 0.0);
      step(o, l, offset);
      kl.last = l - offset;
      return;
    }
    trace(o, dt, offset, weight, 0.0, 0.0, 0.0);
    return;
  }
  kl.far_since = -1;
  // A jump (of the clock, or of the servers), stepped or not: the points
  // before it are moved onto the offsets after it, so that the rate they
  // show is kept.
  double slope, line;
  if (kl.npt >= 3 && fit(t, &slope, &line) && std::fabs(x - line) > JUMP_MIN + 4.0 / weight)
    shift_points(x - line);
  add_point(t, x, weight);
  learn_rate(t);
  kl.last = l;
  if (dt > 0) {
    steer(o, l, dt, offset, weight);
  } else {
    trace(o, dt, offset, weight, 0.0, 0.0, 0.0);
  }
}

// The start-up decision: the clock runs at the rate the start-up's
// measurements show from now on, and is stepped when it is far off.
void wait_for_start(ocx* o, double l, double offset, double weight) {
  double applied = pll_keep_applied(l);
  double t = rounded(l - kl.stepped);
  add_point(t, rounded(offset - applied), weight);
  if (l - kl.since > STARTUP_WAIT) {
    double slope, line;
    kl.decided = true;
    kl.decided_at = l;
    kl.mode = KEEP_DECIDED;
    kl.last = l;
    if (fit(t, &slope, &line)) {
      kl.rate = slope;
      rebase(l, 0.0);
      kl.ap.slew = kl.ap.slew_time = 0.0;
      kl.ap.freq = bounded_rate();
      TB_Adjust(o, 0.0, 0.0, kl.ap.freq);
    }
    if (std::fabs(offset) > STEP_THRESHOLD) {
      trace(o, 0.0, offset, weight, 0.0, 0.0, 0.0);
      step(o, l, offset);
      kl.last = l - offset;
      return;
    }
  }
  kl.last = l;
  trace(o, 0.0, offset, weight, 0.0, 0.0, 0.0);
}

}  // namespace

double pll_keep_applied(double l) {
  double el = std::fmax(0.0, l - kl.ap.at);
  return rounded(kl.ap.done + kl.ap.freq * el + slewed_by(el));
}

double pll_keep_applied_now() {
  if (kl.mode == KEEP_NOT_STARTED) return 0.0;
  return pll_keep_applied(local_seconds());
}

double pll_keep_moved_since(double applied, double seconds) {
  return rounded(pll_keep_applied_now() - applied + kl.rate * seconds);
}

void pll_keep(ocx* o, double offset, double weight) {
  bool first = kl.mode == KEEP_NOT_STARTED;
  double l = local_seconds();
  if (first) {
    kl.mode = KEEP_WAITING;
    kl.since = l;
    kl.far_since = -1;
  }
  // Too blunt to learn from, or nothing beat the combiner's start: the rates
  // run on as they are.
  if (!(weight > STARTUP_WEIGHT)) {
    trace(o, 0.0, offset, weight, 0.0, 0.0, 0.0);
    return;
  }
  if (kl.mode == KEEP_WAITING)
    wait_for_start(o, l, offset, weight);
  else
    track(o, l, offset, weight);
}

bool pll_keep_decided() { return kl.decided; }

void pll_keep_reset() { kl = keep_loop{}; }

}  // namespace veltor
