// Keeping the clock: the corrections that make the system clock run at the
// rate of the current adjustment (its frequency, and while the slew lasts the
// slew's share of each second too), their limits and their state. Each
// correction reads the clock, works out what the rate has earned since the
// last one and sets the clock, on the timebase's one request, so that little
// time passes between the reading and the setting. A correction is no step:
// the trace, TB_generation and the schedule know nothing of it.
#include "time/keep_clock.h"

#include <cmath>
#include <cstdint>

#include "aros/rounded.h"
#include "aros/timer.h"
#include "diag/check.h"
#include "diag/ocx_stdio.h"
#include "diag/user_break.h"
#include "time/time_amiga.h"
#include "time/time_stuff.h"

namespace veltor {
namespace {

using aros::timerequest;
using aros::timeval;

// --- The limits ----------------------------------------------------------------
// The most one correction moves the clock, seconds; the rest waits for the next.
constexpr double KEEP_MOVE_LIMIT = 1e-3;
// The longest wait between two corrections, microseconds. A job between two
// sleeps (a poll waits up to 0.8 s for its reply) runs without corrections, so
// both stay well within a second.
constexpr std::int64_t KEEP_PIECE_MICROS = 500000;
// The tooth the clock runs within while a wait goes on, seconds, as the
// platform chooses it (aros/timer.h): where a setting costs the clock some
// microseconds (AROS), a quarter millisecond, elsewhere far less; a rate that
// earns more than that over one piece of a wait makes it that much. The clock
// is set once half a tooth is owed, and then by half a tooth more, so that
// the tooth is centred on where the rates would have it: it runs from half a
// tooth ahead to half a tooth behind and back, at the same number of settings
// as a tooth from nothing owed to a whole one. At the end of every wait it is
// set to just what is owed, before the job that follows reads it.
constexpr double KEEP_TOOTH = aros::SETSYSTIME_TOOTH;
// How much less than half a tooth still sets the clock, seconds: a piece's
// time, read in whole microseconds, earns a rate's tooth a little short of it.
constexpr double KEEP_TOOTH_SLACK = 2e-6;
// The longest time between two readings that still measures the call itself,
// microseconds.
constexpr std::int64_t KEEP_CALL_LIMIT_MICROS = 500;
// A gap between two corrections longer than this, seconds, or one that runs
// backwards, is someone else's change of the clock: it earns nothing.
constexpr double KEEP_GAP_LIMIT = 10.0;
// The rates themselves: TB_RATE_LIMIT either way (time/time_stuff.h).

struct keeping {
  bool on;           // an adjustment has come
  double slew_rate;  // the rate while the slew lasts, s/s
  double slew_left;  // seconds of the slew still to run
  double rate;       // the rate after the slew, s/s
  double owed;       // earned but not yet applied: below a microsecond, or beyond one move
  timeval last;      // the clock (local time) as the last correction or step left it
};

keeping keep;
// The timebase's own hooks, which the keeping hands the waits, steps and
// adjustments on to.
tb_sleep_f* timebase_sleep;
tb_step_f* timebase_step;
tb_adjust_f* timebase_adjust;

double keep_bounded(double rate) {
  return std::fmax(-TB_RATE_LIMIT, std::fmin(TB_RATE_LIMIT, rate));
}

// Microseconds between two timevals, from a to b on the clock
// (negative when b is earlier).
std::int64_t micros_between(const timeval& b, const timeval& a) {
  return static_cast<std::int64_t>(static_cast<std::int32_t>(b.tv_secs - a.tv_secs)) * 1000000 +
         (static_cast<std::int64_t>(b.tv_micro) - static_cast<std::int64_t>(a.tv_micro));
}

// What the rates have earned over elapsed seconds of the clock is owed to it.
void keep_earn(double elapsed) {
  double during = std::fmin(elapsed, keep.slew_left);
  keep.slew_left -= during;
  keep.owed += during * keep.slew_rate + (elapsed - during) * keep.rate;
}

// The whole microseconds of at most one move of what is owed and `lead`
// beyond it, taken off what is owed.
std::int64_t keep_move(double lead) {
  double move = std::fmax(-KEEP_MOVE_LIMIT, std::fmin(KEEP_MOVE_LIMIT, keep.owed + lead));
  auto micros = static_cast<std::int64_t>(move * 1e6);  // toward zero
  keep.owed -= static_cast<double>(micros) * 1e-6;
  return micros;
}

// Sets the clock on the request that read it; a clock that refuses ends the
// program as a refused step does.
void keep_set(timerequest* tr, const timeval& tv) {
  tr->tr_node.io_Command = aros::TR_SETSYSTIME;
  tr->tr_time = tv;
  if (aros::DoIO(&tr->tr_node) == 0) return;
  Fail(nullptr, 1, "Could not set the system clock");
}

// Reads the clock twice on the request: the second reading goes to tv, and
// what lay between the two to *call. That is about the time that passes
// between a reading and a setting right after it (the return of one request
// and the start of the next), which a correction would otherwise lose: a few
// microseconds on AROS in an emulator, against the few tens a correction
// adds there. A longer one was an interruption and says nothing about it.
bool keep_read(timerequest* tr, timeval* tv, std::int64_t* call) {
  tr->tr_node.io_Command = aros::TR_GETSYSTIME;
  if (aros::DoIO(&tr->tr_node) != 0) return false;
  timeval first = tr->tr_time;
  if (aros::DoIO(&tr->tr_node) != 0) return false;
  *tv = tr->tr_time;
  *call = micros_between(*tv, first);
  if (*call < 0 || *call > KEEP_CALL_LIMIT_MICROS) *call = 0;
  return true;
}

// Half the tooth of the current rate.
double keep_half_tooth() {
  double rate = keep.slew_left > 0.0 ? keep.slew_rate : keep.rate;
  double piece = static_cast<double>(KEEP_PIECE_MICROS) * 1e-6;
  return std::fmax(KEEP_TOOTH, std::fabs(rate) * piece) / 2;
}

// One correction: the clock is set at the end of a wait, or when enough is
// owed. Without a timer request it is left to the next one, which then makes
// up for it.
void keep_correct(bool end_of_wait) {
  if (!keep.on) return;
  timerequest* tr = Time_Amiga_Request();
  if (tr == nullptr) return;
  timeval now;
  std::int64_t call = 0;
  if (keep_read(tr, &now, &call)) {
    double elapsed = static_cast<double>(micros_between(now, keep.last)) * 1e-6;
    if (elapsed >= 0.0 && elapsed <= KEEP_GAP_LIMIT) {
      keep_earn(elapsed);
      std::int64_t micros = 0;
      if (end_of_wait)
        micros = keep_move(0.0);
      else if (std::fabs(keep.owed) >= keep_half_tooth() - KEEP_TOOTH_SLACK)
        micros = keep_move(std::copysign(keep_half_tooth(), keep.owed));
      if (micros != 0) {
        Time_Add_Micros(&now, micros + call);
        keep_set(tr, now);
      }
    }
    keep.last = now;
  }
}

// The corrections count from the clock as it reads now; false when it
// cannot be read.
bool keep_rebase() {
  timerequest* tr = Time_Amiga_Request();
  if (tr == nullptr) return false;
  tr->tr_node.io_Command = aros::TR_GETSYSTIME;
  if (aros::DoIO(&tr->tr_node) != 0) return false;
  keep.last = tr->tr_time;
  return true;
}

// A new adjustment: what the old rates earned up to now is owed to the clock
// first, then the new ones apply, bounded.
void keep_rates(double slew_rate, double seconds, double frequency) {
  if (keep.on)
    keep_correct(false);
  else
    keep.on = keep_rebase();
  keep.slew_left = seconds;
  keep.slew_rate = keep_bounded(slew_rate);
  keep.rate = keep_bounded(frequency);
}

// A sleep that keeps the clock: cut into pieces with a correction before, in
// between and after (before the first adjustment, one wait). A break that
// came during a correction ends the program there, as one during the wait
// does.
int keep_sleep(double duration) {
  CHECK(duration > 0.0);
  if (!keep.on) return timebase_sleep(duration);
  timeval tv{0, 0};
  Time_Add_Seconds(&tv, duration);
  std::int64_t left = static_cast<std::int64_t>(tv.tv_secs) * 1000000 + tv.tv_micro;
  for (;;) {
    keep_correct(left <= 0);
    Break_Check();
    if (left <= 0) return 0;
    std::int64_t piece = left < KEEP_PIECE_MICROS ? left : KEEP_PIECE_MICROS;
    left -= piece;
    // Half a microsecond over, so that the timebase's cut to the whole
    // microsecond below gives the piece back whole.
    if (timebase_sleep((static_cast<double>(piece) + 0.5) * 1e-6) != 0) return 1;
  }
}

// After a step the corrections count from the clock as the step set it.
void keep_step(ocx* o, double offset) {
  timebase_step(o, offset);
  if (keep.on) keep_rebase();
}

// The timebase records the rates the clock is really given: bounded, over the
// whole seconds it counts a slew in. Rates within the bound go on as asked.
void keep_adjust(ocx* o, double offset, double duration, double frequency) {
  CHECK(duration >= 0.0);  // false for a NaN too
  double seconds = TB_SlewSeconds(offset, duration);
  double asked_slew = aros::rounded(seconds > 0.0 ? frequency + offset / seconds : frequency);
  keep_rates(asked_slew, seconds, frequency);
  if (keep.rate == frequency && keep.slew_rate == asked_slew)
    timebase_adjust(o, offset, duration, frequency);
  else if (seconds > 0.0)
    timebase_adjust(o, (keep.slew_rate - keep.rate) * seconds, seconds, keep.rate);
  else
    timebase_adjust(o, offset, duration, keep.rate);
}

}  // namespace

void Keep_Clock() {
  CHECK(TB_Sleep != keep_sleep);  // once a run
  keep = keeping{};
  timebase_sleep = TB_Sleep;
  timebase_step = TB_Step;
  timebase_adjust = TB_Adjust;
  TB_Sleep = keep_sleep;
  TB_Step = keep_step;
  TB_Adjust = keep_adjust;
}

}  // namespace veltor
