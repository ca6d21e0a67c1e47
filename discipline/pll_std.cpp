// The standard PLL: waits for a sharp enough measurement, steps the clock once
// when it is more than a millisecond off, settles, and then slews on every
// sample with a proportional and an integral term. The gains depend on the
// combiner's weight and, for sharp measurements, stiffen with time.
#include "discipline/pll_std.h"

#include <cmath>
#include <cstdint>

#include "aros/rounded.h"
#include "diag/check.h"
#include "discipline/pll_keep.h"
#include "time/time_stuff.h"

namespace veltor {

using aros::rounded;

double param_pll_std_p_init = 0.33;
double param_pll_std_i_init = 60;
double param_pll_std_capture_time = 300;
double param_pll_std_stiffen_rate = 0.999;
double param_pll_std_p_limit = 0.03;

param_row pll_std_param_table[] = {
    {"pll_std_p_init", &param_pll_std_p_init, 0.001, 0.5, 0.33,
     "Proportional term when PLL starts.\n\n"
     "Reducing this will make the PLL more resistant to measurement noise and jitter, "
     "but also makes it converge slower.  "
     "Increasing this will almost certainly cause oscillation.",
     nullptr},
    {"pll_std_i_init", &param_pll_std_i_init, 10, 1000, 60,
     "Initial P/I ratio when PLL starts.\n\n"
     "Reducing this speed up convergence, but risk overshoot.  "
     "Increasing this will slow convergence and reduce impact of noise.",
     nullptr},
    {"pll_std_capture_time", &param_pll_std_capture_time, 20, 1000000, 300,
     "Capture time before stiffening PLL.\n\n"
     "After this many seconds, the PLL will start to stiffen the P and I terms to gain "
     "noise immunity.  Decreasing risks that initial frequency capture is not finished, "
     "which will increase the offset-excursion.  Increasing just delays this stiffening.",
     nullptr},
    {"pll_std_stiffen_rate", &param_pll_std_stiffen_rate, 0.5, 1.0, 0.999,
     "Rate of PLL P/I term stiffening.\n\n"
     "The exponential stiffening per second of D and I terms.  "
     "Decreasing makes stiffening faster.  Increasing makes stiffening slower.",
     nullptr},
    {"pll_std_p_limit", &param_pll_std_p_limit, 0.000001, 0.5, 0.03,
     "Lower limit for Proportional term.\n\n"
     "Reducing this will make the PLL more resistent to noise, but going too far it "
     "will not be able to steer the clock fast enough.  "
     "Increasing this makes the PLL more agile and prone to noise.",
     nullptr},
    {nullptr, nullptr, 0, 0, 0, nullptr, nullptr},
};

pll_f* PLL = nullptr;

namespace {

// Fixed constants of the loop.
constexpr double STARTUP_WAIT = 2.0;     // seconds in state 1 before acting
constexpr double STARTUP_WEIGHT = 3.0;   // weight needed to leave state 1
constexpr double STEP_THRESHOLD = 0.001; // offsets beyond this are stepped away
constexpr double SETTLE_TIME = 6.0;      // seconds in state 2
constexpr double LOW_BAND = 50.0;        // weights below: the low gains
constexpr double HIGH_BAND = 150.0;      // weights from here on: adaptive gains
constexpr double LOW_P = 0.03;           // the low gains
constexpr double LOW_I = 0.0005;
constexpr double MID_P = 0.06;           // the gains between the bands
constexpr double MID_I = 0.001;
constexpr double SLEW_LIMIT = 0.0005;    // seconds slewed per second at most

enum pll_state : std::int32_t {
  PLL_NOT_STARTED = 0,
  PLL_WAITING = 1,
  PLL_SETTLING = 2,
  PLL_TRACKING = 3,
};

std::int32_t pll_mode;
std::int32_t pll_generation;
timestamp pll_t0;
timestamp pll_last_time;
double pll_a;
double pll_b;
double pll_integrator;  // survives every start
bool pll_decided;       // a start-up decision was taken on a usable measurement
bool pll_keeping;       // a run without SYNC: the keeping loop decides

// The one trace line of every call: the state after it, the inputs, and the
// slew with the gains that made it (all zero when there was none).
void pll_trace(ocx* o, double dt, double offset, double weight, double u, double duration,
               double p, double i) {
  Put(o, OCX_TRACE, "PLL %d %.3e %.3e %.3e -> %.3e %.3e %.3e %.3e %.3e\n", pll_mode, dt, offset,
      weight, u, duration, pll_integrator, p, i);
}

// A start: wait again for a usable measurement, with the initial gains.
void pll_start(const timestamp& now) {
  pll_t0 = now;
  pll_mode = PLL_WAITING;
  pll_a = param_pll_std_p_init;
  pll_b = 0.0;
}

void pll_waiting(ocx* o, const timestamp& now, double rt, double offset, double weight) {
  if (!(rt > STARTUP_WAIT && weight > STARTUP_WEIGHT)) return;
  if (std::fabs(offset) > STEP_THRESHOLD) TB_Step(o, -offset);
  pll_decided = true;
  pll_mode = PLL_SETTLING;
  pll_t0 = now;
}

void pll_settling(const timestamp& now, double rt) {
  if (!(rt > SETTLE_TIME)) return;
  pll_b = pll_a / param_pll_std_i_init;
  pll_t0 = now;
  pll_mode = PLL_TRACKING;
}

// The gains for a measurement of this weight; sharp measurements use the
// adaptive pair, which stiffens by the rate per second after the capture time.
void pll_gains(double weight, double rt, double dt, double* p, double* i) {
  if (weight < LOW_BAND) {
    *p = LOW_P;
    *i = LOW_I;
  } else if (weight < HIGH_BAND) {
    *p = MID_P;
    *i = MID_I;
  } else {
    if (rt > param_pll_std_capture_time && pll_a > param_pll_std_p_limit) {
      double shrink = std::pow(param_pll_std_stiffen_rate, dt);
      pll_a *= shrink;
      pll_b *= shrink;
    }
    *p = pll_a;
    *i = pll_b;
  }
}

void pll_track(ocx* o, const timestamp& now, double rt, double dt, double offset,
               double weight) {
  double p, i;
  pll_gains(weight, rt, dt, &p, &i);
  // Rounded as x86-64 rounds, so that 32-bit x86 clamps and sums alike.
  double u = rounded(-offset * p);
  pll_integrator += rounded(u * i);
  double duration = std::ceil(dt);
  double limit = rounded(SLEW_LIMIT * duration);
  if (u > limit) u = limit;
  if (u < -limit) u = -limit;
  pll_last_time = now;
  pll_trace(o, dt, offset, weight, u, duration, p, i);
  if (duration > 0) TB_Adjust(o, u, duration, pll_integrator);
}

void pll_std(ocx* o, double offset, double weight) {
  if (pll_keeping) {
    pll_keep(o, offset, weight);
    return;
  }
  timestamp now;
  TB_Now(&now);
  if (pll_generation != TB_generation) {
    pll_generation = TB_generation;
    pll_start(now);
  } else {
    switch (pll_mode) {
      case PLL_NOT_STARTED:
        pll_start(now);
        break;
      case PLL_WAITING:
        pll_waiting(o, now, TS_Diff(&now, &pll_t0), offset, weight);
        break;
      case PLL_SETTLING:
        pll_settling(now, TS_Diff(&now, &pll_t0));
        break;
      case PLL_TRACKING: {
        double rt = TS_Diff(&now, &pll_t0);
        double dt = TS_Diff(&now, &pll_last_time);
        if (rt > 0 && dt > 0) {
          pll_track(o, now, rt, dt, offset, weight);
          return;
        }
        // The clock did not advance: something outside moved it. The gains
        // and the slew timing rest on elapsed time, so begin again.
        pll_start(now);
        break;
      }
      default:
        INTERNAL_ERROR("Wrong PLL state");
    }
  }
  pll_last_time = now;
  pll_trace(o, 0.0, offset, weight, 0.0, 0.0, 0.0, 0.0);
}

}  // namespace

void PLL_Init() {
  Param_Register(pll_std_param_table);
  PLL = pll_std;
}

void PLL_Reset() {
  pll_mode = PLL_NOT_STARTED;
  pll_generation = 0;
  pll_t0 = pll_last_time = timestamp{};
  pll_a = pll_b = pll_integrator = 0.0;
  pll_decided = false;
  pll_keeping = false;
  pll_keep_reset();
}

void PLL_Keep() {
  Param_Register(pll_keep_param_table);
  pll_keeping = true;
}

bool PLL_Keeping() { return pll_keeping; }

bool PLL_Synchronized() { return pll_keeping ? pll_keep_decided() : pll_decided; }

}  // namespace veltor
