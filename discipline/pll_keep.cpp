// The keeping loop. Everything it does to the clock, steps and rates, it
// adds up, so that it can take that off every measurement again: what is
// left is the offset the clock would have had on its own, and a straight
// line through those offsets (discipline/keep_line) is the clock's own rate.
// The loop runs the clock at minus that rate (bounded to what the timebase
// carries out) and slews each measured offset away, the faster the less
// noisy the offsets are about the line. The start-up steps are the only
// ones for a clock that drifts; an offset beyond STEP_OUT that lasts is a
// jump, and is stepped.
//
// The choices, and why:
// - The rate is an estimate with an error, and a prior beside it. Before the
//   samples tell, the clock's rate is taken to be 0 within 300 ppm (clocks
//   are within 100 ppm but for a few; wider lets a clean path's first slope
//   count at once), or a seed kept from an earlier run within 1 ppm; the
//   line's slope joins it weighted by its own error (the points' noise over
//   their span), so a slope from points 1-4 s apart on a path with
//   milliseconds of jitter moves the rate little. A slope more than 4 errors
//   from the prior overrules it for good: a wrong seed, or a clock far off,
//   is followed as soon as the samples show it, over PRIOR_SPAN at least (a
//   few seconds of a clean server's samples can be tens of ppm off, and
//   would overrule a good seed); until then a seed is the rate, whole.
// - A kept rate is no first guess: while it stands, offsets are slewed away
//   over a phase time as long as a few of its errors allow from the start,
//   not over the short one of a rate still being learnt.
// - The start-up decides once it knows the offset to STARTUP_ACCURACY (its
//   points' noise over the root of their number), at the latest after
//   STARTUP_LONGEST, and steps by the line's value at the rate, not by the
//   last sample: a noisy path is stepped on the mean of nine samples and a
//   79-s baseline (polled every 16 s from the first), a sharp one after 2 s
//   as before. Six samples and 30 s left the clock more than 3 ms off in
//   the minutes after the step in a third of the starts on a 1.4 ms path,
//   as far off as 5 ms; nine and 79 s, in one in seven. A kept rate
//   leaves only the offset to learn, and decides after 30 s at the latest.
//   A clock more than STEP_AT_ONCE off is stepped by the measurement at once
//   (after 2 s), and the decision steps again only by what is left beyond
//   STEP_THRESHOLD: a machine that starts days off is right within seconds
//   of the first reply, and within the drift of the wait after it.
// - The points' noise is learnt from their spread about the line, joined by
//   a guess of NOISE_PER_DISTANCE of their distance (1 / the combiner's
//   weight: half the round trip, for one server) that weighs as
//   NOISE_PRIOR_POINTS points: three points that happen to lie on a line do
//   not make a noisy path look clean.
// - The points are weighted by 1 / distance^2: low-delay samples count
//   most. On a path whose delays are skewed (queues, as on the Internet;
//   the combiner tells from each server's widths), the narrow samples are
//   the ones near the true offset, and a wide one is off by up to half its
//   extra delay: there the combiner hands a sample on with the weight of
//   its width beyond the least its server gave, and a settled loop slews by
//   a sample only when it is no blunter than its server's last. Where
//   delays spread evenly, a wide sample is as good as a narrow one: each
//   weighs by its whole distance, and every sample is slewed by (weighting
//   by the delay beyond the least there hurt, and so did the cut after a
//   rate change).
//   A slew is weighted too: a measurement blunter than the
//   mean of the last pll_keep_sample_age seconds gets its share of one, so a
//   noisy server beside a sharp one passes little of its noise on, and takes
//   over when the sharp one falls silent.
// - A point further from the line than CHANGE_SIGMAS times its expected
//   error (its own noise and the line's error where it is; at least
//   FAR_LEAST) is no noise: at 30 ppm the first poll after a change is 2 ms
//   off. It stays out of the line and out of the slew, the peers are polled
//   sooner, and the next point about as sharp (FAR_TELLING_DISTANCE), at
//   least FAR_TOLD_AFTER later, tells a jump (as far off again; only beyond
//   JUMP_MIN and four distances) from a change of the rate (further off, in
//   proportion to the time since the last point that fitted): a jump moves
//   the older points onto the new offsets, a change of the rate cuts them
//   off at that last point, so that the new rate is learnt from the points
//   after it. A far point is forgotten when the next sharp one fits; a
//   blunt one neither confirms nor clears it (it would fit either way).
// - A line whose residuals keep one sign too long also shows a change of
//   the rate, a slow one: its older half goes.
// - The window is 80 minutes: on noisy paths the rate's own noise, summed
//   over the phase time, was the largest part of the error; sudden changes
//   are the far points' to catch, not the window's.
// - The loop is settled once the line's own error of the rate (a seed's
//   aside) is below SETTLED_RATE_ERRORS times the error the phase time
//   allows for (pll_keep_rate_noise): 0.35 ppm by default. Until then, and
//   while a far point waits for the next, it asks the peer set to poll every
//   UNSETTLED_POLL seconds, as often as one address may be polled; settled,
//   every peer is polled at the usual period again. Only this loop asks: a
//   SYNC run polls as it did. A rate that is still 1 ppm off when polling
//   slows down leaves the clock a millisecond off for half an hour on a path
//   of 1.4 ms samples; at 0.35 ppm, one such path polls every 16 s for about
//   25 minutes (20 seeds of it: RMS 357 to 311 us, three such servers 207 to
//   185 us). A path of 7 ms samples never gets there, and would be polled
//   every 16 s for good: the loop is settled, too, once its points span
//   SETTLED_SPAN of the window, about an hour (polling every 16 s for good
//   held such a path within 0.84 ms RMS, an hour of it within 1.31 ms).
// - Many servers are as good as one: the combiner carries its older samples
//   along with what the loop applied since, so that they agree with the new,
//   and hands a fresh sample that agrees with the vote on as it is, so that
//   each sample is one point of the line, not the vote of samples the line
//   has mostly seen.
// - The sawtooth the clock's settings leave is the keeping's (time/
//   keep_clock.cpp): a tooth centred on the rate's course, 50 us high on
//   Linux, a quarter millisecond on AROS, whose settings cost its clock.
#include "discipline/pll_keep.h"

#include <cmath>

#include "aros/rounded.h"
#include "discipline/keep_line.h"
#include "ntp/ntp_peerset.h"
#include "time/time_stuff.h"

namespace veltor {

using aros::rounded;

double param_pll_keep_window = 4800;
double param_pll_keep_phase_time = 1200;
double param_pll_keep_step_after = 60;
double param_pll_keep_sample_age = 200;
double param_pll_keep_rate_noise = 0.5e-6;

param_row pll_keep_param_table[] = {
    {"pll_keep_window", &param_pll_keep_window, 16, 100000, 4800,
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
constexpr double STARTUP_ACCURACY = 0.3e-3;  // the start-up decides once it knows the offset so well
constexpr double STARTUP_LONGEST = 75.0;     // or after this many seconds
constexpr double STARTUP_SEEDED = 30.0;      // with a kept rate, this many
constexpr double CHI2_LOW_5 = 1.645;         // the normal law's lower 5 % point, in sds
constexpr double STEP_THRESHOLD = 0.001;  // the start-up step is made beyond this
constexpr double STEP_AT_ONCE = 1.0;      // and beyond this before the start-up decides
constexpr double STEP_OUT = 0.128;        // offsets beyond: a jump, not a drift
constexpr double JUMP_MIN = 0.001;        // a point this far off the line may be a jump
constexpr double MIN_SPAN = 1.0;          // seconds a line needs to give a rate
constexpr double PHASE_START = 30.0;      // the phase time at the start-up decision
constexpr double PHASE_GROWTH = 1.0 / 3;  // and its growth per second after it
constexpr int RUNS_MIN_POINTS = 8;        // points a slow change of the rate is judged on

constexpr double RATE_PRIOR_ERROR = 300e-6;  // the rate before any sample: 0 within this
constexpr double SEED_ERROR = 1e-6;          // a seeded rate's error
constexpr double SEED_PHASE_ERRORS = 4.0;    // and the phase time at first allows for so many
constexpr double PRIOR_OVERRULED = 4.0;      // errors apart: the samples overrule the prior
constexpr double PRIOR_SPAN = 30.0;          // if their times span this many seconds
constexpr double NOISE_PER_DISTANCE = 0.2;   // a point's noise guessed from its distance
constexpr double NOISE_PRIOR_POINTS = 4.0;   // and the points that guess weighs as
constexpr double CHANGE_SIGMAS = 5.0;        // a residual this many errors off is no noise
constexpr double FAR_LEAST = 300e-6;         // nor less than this, s
constexpr double FAR_TOLD_AFTER = 8.0;       // seconds after a far point the next one tells
constexpr double FAR_TELLING_DISTANCE = 2.0; // if at most this many times as blunt
constexpr double SETTLED_RATE_ERRORS = 0.7;  // a rate known to so many pll_keep_rate_noise is settled
constexpr double UNSETTLED_POLL = 16.0;      // seconds between polls of a peer until then
constexpr double SETTLED_SPAN = 0.8;         // or once the points span so much of the window
constexpr double SHARPEST = 30.0;            // a measurement's weight, at most, in RMS weights

// The PLL's states: the start-up decision is traced in 2, as a SYNC run's.
enum keep_state { KEEP_NOT_STARTED = 0, KEEP_WAITING = 1, KEEP_DECIDED = 2, KEEP_TRACKING = 3 };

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
  keep_points pts;
  double far_since;   // local seconds since the offset is beyond STEP_OUT; < 0: not
  double rate;        // the clock's own rate, as last learnt
  double stepped;     // the steps made so far: local seconds jumped with them
  double noise;       // the measurements' noise about the line
  double cut;         // points before these seconds are left out: the rate changed
  bool decided;
  double decided_at;  // local seconds of the start-up decision, or of the last change
  double prior;       // the rate believed before the samples, and its error (0: none)
  double prior_error = RATE_PRIOR_ERROR;
  bool settled;
  bool suspect;         // a far point waits for the next one to tell what it was
  keep_point far;       // that point
  double far_residual;  // its distance from the line
  double good_t;        // the time of the last point that fitted
  bool blunter;         // the combiner's word on the measurement that comes next
};

keep_loop kl;

// Whether a rate kept from an earlier run still stands as the prior: one
// the samples have not overruled (the prior of no seed is far wider).
bool seed_stands() { return kl.prior_error > 0 && kl.prior_error <= SEED_ERROR; }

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

// --- What the points say -------------------------------------------------------------

// The line through the points of the window before t, after the last cut.
bool fit(double t, keep_line* line) {
  double from = std::fmax(t - param_pll_keep_window, kl.cut);
  return KL_Fit(&kl.pts, from, t, MIN_SPAN, line);
}

// The points' noise about the line: their spread, and the guess from their
// distance as NOISE_PRIOR_POINTS more points.
double noise_of(const keep_line& line) {
  double guess = NOISE_PER_DISTANCE * line.distance;
  double dof = std::fmax(0.0, line.n_eff - 2);
  return rounded(std::sqrt((dof * line.spread * line.spread + NOISE_PRIOR_POINTS * guess * guess) /
                           (dof + NOISE_PRIOR_POINTS)));
}

double slope_error(const keep_line& line, double noise) {
  return rounded(noise / std::sqrt(line.n_eff * line.span2));
}

// A line that fits leaves the points on either side of it at random, so
// that its residuals change sign about every other point; far fewer runs of
// one sign say that the rate changed within the window, slowly. The older
// half is then left out.
bool rate_drifted(double t, const keep_line& line) {
  double from = std::fmax(t - param_pll_keep_window, kl.cut);
  int n = 0;
  int runs = KL_Runs(&kl.pts, from, line, t, &n);
  if (n < RUNS_MIN_POINTS || runs >= n / 6) return false;
  kl.cut = KL_Half(&kl.pts, from);
  return true;
}

// The rate: the line's slope and the prior, each weighted by its error; a
// slope far from the prior overrules it.
void learn_rate(double t) {
  keep_line line;
  if (!fit(t, &line)) return;
  if (rate_drifted(t, line) && !fit(t, &line)) return;
  kl.noise = noise_of(line);
  double se = slope_error(line, kl.noise);
  bool short_line = line.span2 * 12 < PRIOR_SPAN * PRIOR_SPAN;
  if (kl.prior_error > 0 && !short_line &&
      std::fabs(line.slope - kl.prior) > PRIOR_OVERRULED * std::sqrt(se * se + kl.prior_error * kl.prior_error))
    kl.prior_error = 0;
  if (seed_stands() && short_line) {
    kl.rate = kl.prior;  // a kept rate stands whole until the samples span PRIOR_SPAN
  } else if (kl.prior_error > 0) {
    double ws = 1 / (se * se), wp = 1 / (kl.prior_error * kl.prior_error);
    kl.rate = rounded((line.slope * ws + kl.prior * wp) / (ws + wp));
  } else {
    kl.rate = line.slope;
  }
  // The samples' own say, not a seed's.
  bool spans_window = line.span2 * 12 >= rounded(SETTLED_SPAN * param_pll_keep_window) *
                                              rounded(SETTLED_SPAN * param_pll_keep_window);
  if (se < SETTLED_RATE_ERRORS * param_pll_keep_rate_noise || spans_window) kl.settled = true;
}

// How far the point (t, x) of distance d lies from the line, and how far
// it may lie as noise: its own noise (scaled by its distance), and the
// line's error where it is.
bool is_far(double t, double x, double d, double* residual) {
  keep_line line;
  if (kl.pts.npt < 3 || !fit(t, &line)) return false;
  double own = kl.noise * d / line.distance;
  double along = slope_error(line, kl.noise) * line.mean_t;
  double at = kl.noise * kl.noise / line.n_eff + along * along;
  *residual = rounded(x - line.at_t);
  return std::fabs(*residual) > std::fmax(FAR_LEAST, CHANGE_SIGMAS * std::sqrt(own * own + at));
}

// A second far point on the same side: as far as the first, the clock (or
// the servers) jumped, and the older points are moved onto the new offsets;
// further, in proportion to the time since the last point that fitted, its
// rate changed, and the points before that one go. Only a point further
// off than a millisecond and four distances can have jumped: closer ones
// are what a small change of the rate makes over a few polls.
void judge_far(double l, double t, double residual, double weight) {
  double since_good = kl.far.t - kl.good_t;
  double grown = since_good > 0 ? kl.far_residual * (t - kl.good_t) / since_good : residual;
  bool may_jump = std::fabs(residual) > JUMP_MIN + 4.0 / weight;
  if (may_jump && std::fabs(residual - kl.far_residual) <= std::fabs(residual - grown)) {
    KL_Shift(&kl.pts, residual);
  } else {
    kl.cut = kl.good_t;
    kl.prior_error = 0;
    kl.settled = false;
    kl.decided_at = l;
  }
  KL_Add(&kl.pts, kl.far.t, kl.far.x, kl.far.w, kl.far.d);
  kl.suspect = false;
}

// The point goes into the line, or waits as a far one; true when it may be
// slewed. Only a point about as sharp as the far one tells what that was: a
// blunter one that fits it would have fitted a change too.
bool take_point(double l, double t, double x, double weight) {
  double d = 1 / weight;
  double residual = 0;
  bool far = is_far(t, x, d, &residual);
  bool tells = kl.suspect && d <= FAR_TELLING_DISTANCE * kl.far.d && t - kl.far.t >= FAR_TOLD_AFTER;
  bool same_side = kl.suspect && (residual > 0) == (kl.far_residual > 0);
  if (far && !same_side) {
    kl.suspect = true;
    kl.far = keep_point{t, x, rounded(weight * weight), d};
    kl.far_residual = residual;
    return false;
  }
  if (far && !tells) return false;
  if (far)
    judge_far(l, t, residual, weight);
  else if (tells)
    kl.suspect = false;
  KL_Add(&kl.pts, t, x, rounded(weight * weight), d);
  kl.good_t = t;
  learn_rate(t);
  return true;
}

// --- What the loop does to the clock ----------------------------------------------------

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
// rate is young, so that what its first guess missed goes soon. A rate kept
// from an earlier run is no first guess: while it stands, the phase time is
// at once as long as SEED_PHASE_ERRORS of its errors allow, so that a noisy
// path's samples are averaged from the start instead of followed, and a kept
// rate a few ppm off is still made up for soon (in a model of a 1.4 ms path,
// 20 runs: a true kept rate held the first 10 minutes within 1.47 ms, RMS
// 0.62 ms, one 2 ppm off within 1.55 ms, 0.69 ms, against 1.68 ms and 0.68
// ms with the young phase time alone; a phase as long as one error allows
// held a true rate within 1.36 ms but a wrong one only within 0.77 ms RMS).
double phase_time(double l) {
  double young = PHASE_START + (l - kl.decided_at) * PHASE_GROWTH;
  if (seed_stands())
    young = std::fmax(young, kl.noise / (SEED_PHASE_ERRORS * SEED_ERROR));
  double noisy = kl.noise / param_pll_keep_rate_noise;
  return std::fmin(young, std::fmin(param_pll_keep_phase_time, noisy));
}

// The share of a slew a measurement of this weight gets: a whole one at the
// mean weight of the points of the last pll_keep_sample_age seconds or
// above, less for a blunter one, so that a noisy server beside a sharp one
// does not pass its noise on; when the sharp one falls silent, the others
// take over.
double weight_share(double t, double weight) {
  double mean = KL_Mean_Weight(&kl.pts, t - param_pll_keep_sample_age);
  if (!(mean > 0)) return 1.0;
  return std::fmin(1.0, weight * weight / mean);
}

// The rate to run at, and the slew that takes offset away before the next
// measurement; together within what the timebase carries out.
void steer(ocx* o, double l, double dt, double offset, double weight, bool hold) {
  double d = std::ceil(dt);
  double freq = bounded_rate();
  double p = hold ? 0.0 : std::fmin(1.0, dt / phase_time(l) * weight_share(l - kl.stepped, weight));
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

// Polls sooner while the rate is not settled, or a far point waits.
void ask_poll_period() {
  NTP_PeerSet_Want_Period(kl.settled && !kl.suspect ? 0.0 : UNSETTLED_POLL);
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
  // A far point is not slewed until the next one tells what it was.
  bool hold = !take_point(l, t, x, weight) || (kl.settled && kl.blunter);
  ask_poll_period();
  kl.last = l;
  if (dt > 0) {
    steer(o, l, dt, offset, weight, hold);
  } else {
    trace(o, dt, offset, weight, 0.0, 0.0, 0.0);
  }
}

// The least the points' noise may be, given their spread about the line:
// few points can lie close to a line by chance: on a 1.4 ms path, the
// spread of four or five points 1-15 s apart was small enough to decide on
// for one start-up in five, whose rate was then up to hundreds of ppm off.
// Their residuals' sum of squares over the noise squared has a chi-square
// law of n_eff - 2 degrees of freedom; the noise taken is that of its lower
// 5 % point (by the cube-root approximation), so that such a path decides
// early in one start-up in a hundred, and a path of 50 us noise as soon as
// before.
double noise_at_least(const keep_line& line) {
  double dof = line.n_eff - 2;
  double a = 2 / (9 * dof);
  double c = 1 - a - CHI2_LOW_5 * std::sqrt(a);
  double low = dof * c * c * c;
  return low > 0 ? rounded(line.spread * std::sqrt(line.n_eff / low)) : HUGE_VAL;
}

// Whether the start-up has measured enough to decide on: after
// STARTUP_WAIT, once the offset is known to STARTUP_ACCURACY from the
// points' noise (as guessed, or from four points on as their spread shows
// it at the least) and number, and at the latest after STARTUP_LONGEST
// (STARTUP_SEEDED with a kept rate). A noisy path is so stepped on the mean
// of several samples and the rate of a longer baseline, not on one sample a
// millisecond or two off.
bool start_known(double l, double t) {
  if (!(l - kl.since > STARTUP_WAIT)) return false;
  if (l - kl.since >= (seed_stands() ? STARTUP_SEEDED : STARTUP_LONGEST)) return true;
  keep_line line;
  if (!fit(t, &line)) return true;
  double guessed = noise_of(line);
  if (line.n > 3) guessed = std::fmin(guessed, noise_at_least(line));
  return guessed / std::sqrt(line.n_eff) <= STARTUP_ACCURACY;
}

// The start-up decision: the clock runs at the rate learnt from the
// start-up's measurements and the prior from now on, and is stepped when
// the line through them (at that rate) has it far off. A clock seconds or
// days off (a machine that starts with a wrong clock) is stepped by the
// measurement at once, after STARTUP_WAIT, while the start-up goes on
// learning: on a path whose samples cannot yet show how noisy it is, the
// decision may wait 75 s, and a clock days off should not; the decision
// steps again only if it finds the clock still beyond STEP_THRESHOLD.
void wait_for_start(ocx* o, double l, double offset, double weight) {
  double applied = pll_keep_applied(l);
  double t = rounded(l - kl.stepped);
  KL_Add(&kl.pts, t, rounded(offset - applied), rounded(weight * weight), 1 / weight);
  kl.good_t = t;
  ask_poll_period();
  if (start_known(l, t)) {
    kl.decided = true;
    kl.decided_at = l;
    kl.mode = KEEP_DECIDED;
    kl.last = l;
    kl.rate = kl.prior;
    keep_line line;
    double estimate = offset;
    learn_rate(t);
    if (fit(t, &line)) estimate = rounded(line.at_t + (line.slope - kl.rate) * line.mean_t + applied);
    rebase(l, 0.0);
    kl.ap.slew = kl.ap.slew_time = 0.0;
    kl.ap.freq = bounded_rate();
    TB_Adjust(o, 0.0, 0.0, kl.ap.freq);
    ask_poll_period();
    if (std::fabs(estimate) > STEP_THRESHOLD) {
      trace(o, 0.0, offset, weight, 0.0, 0.0, 0.0);
      step(o, l, estimate);
      kl.last = l - estimate;
      return;
    }
  } else if (l - kl.since > STARTUP_WAIT && std::fabs(offset) > STEP_AT_ONCE) {
    trace(o, 0.0, offset, weight, 0.0, 0.0, 0.0);
    step(o, l, offset);
    kl.last = l - offset;
    kl.since = rounded(kl.since - offset);  // the start-up's seconds go on from where they are
    return;
  }
  kl.last = l;
  trace(o, 0.0, offset, weight, 0.0, 0.0, 0.0);
}

// A measurement may weigh at most SHARPEST times the RMS weight of the
// window's: one far sharper than every other (in a model of 15 ms jitter on
// 30 ms, both ways of one exchange came out near nothing: a weight of 10^10
// against 40) carried the line alone, and with it the noise to nothing, so
// that the line could not be fitted for 80 minutes while every offset was
// followed whole. A server that grows sharper is followed within a few
// polls, the RMS rising with each.
double bounded_weight(double l, double weight) {
  double mean = KL_Mean_Weight(&kl.pts, l - kl.stepped - param_pll_keep_window);
  return mean > 0 ? std::fmin(weight, rounded(SHARPEST * std::sqrt(mean))) : weight;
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
  weight = bounded_weight(l, weight);
  if (kl.mode == KEEP_WAITING)
    wait_for_start(o, l, offset, weight);
  else
    track(o, l, offset, weight);
}

void pll_keep_blunter(bool blunter) { kl.blunter = blunter; }

bool pll_keep_decided() { return kl.decided; }

void pll_keep_reset() { kl = keep_loop{}; }

void PLL_Keep_Seed_Rate(double rate) {
  kl.prior = -rate;
  kl.prior_error = SEED_ERROR;
}

double PLL_Keep_Rate() { return kl.ap.freq; }

bool PLL_Keep_Settled() { return kl.settled; }

}  // namespace veltor
