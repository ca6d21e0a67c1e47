// The system clock timebase: the four hooks on timer.device's clock, which
// keeps local time. Readings are turned into UTC by the zone offset, sleeps are
// timer requests that the break signal cuts short, steps set the clock, and
// slews are written to the trace and timed by a scheduler job. This clock has
// no rate of its own to change, so a run without a budget works each slew off
// by small corrections of the clock (see "Keeping the clock" below). Also the
// budget of a synchronisation run and the save to the battery clock.
#include "time/time_amiga.h"

#include <cerrno>
#include <cmath>
#include <cstdint>

#include "aros/battclock.h"
#include "aros/timer.h"
#include "diag/check.h"
#include "diag/ocx_stdio.h"
#include "diag/user_break.h"
#include "time/clock_range.h"
#include "time/todo.h"
#include "time/tz.h"

namespace veltor {
namespace {

using aros::timerequest;
using aros::timeval;

todolist* kt_tdl;
todo* ticker;
double adj_offset;
double adj_duration;
double adj_freq;
int limited_sync;
timeval sync_time;

// The zone offset in whole seconds: local system time minus UTC.
aros::LONG zone_seconds() { return static_cast<aros::LONG>(std::lround(utcoffset * 3600.0)); }

// A reply port, a request on it and timer.device opened for it; null when any
// of them cannot be had, with whatever was made already released.
timerequest* create_timer() {
  aros::MsgPort* port = aros::CreatePort(nullptr, 0);
  if (port == nullptr) return nullptr;
  auto* tr = reinterpret_cast<timerequest*>(aros::CreateExtIO(port, sizeof(timerequest)));
  if (tr == nullptr) {
    aros::DeletePort(port);
    return nullptr;
  }
  if (aros::OpenDevice("timer.device", aros::UNIT_MICROHZ, &tr->tr_node, 0) != 0) {
    aros::DeleteExtIO(&tr->tr_node);
    aros::DeletePort(port);
    return nullptr;
  }
  return tr;
}

void delete_timer(timerequest* tr) {
  if (tr == nullptr) return;
  aros::MsgPort* port = tr->tr_node.io_Message.mn_ReplyPort;
  aros::CloseDevice(&tr->tr_node);
  aros::DeleteExtIO(&tr->tr_node);
  aros::DeletePort(port);
}

// The request the clock is read and set through, made when the timebase is
// installed and kept for the run (Time_Amiga_Close releases it at exit). On
// AROS a request made and released for each reading cost about 120 us, most
// of it before the clock was read: the receive time came that much late,
// the transmit time little early, and the offset was off by half of it.
// Made again when it is missing, so that a reading without one is fatal as
// ever.
timerequest* clock_timer;

timerequest* clock_request() {
  if (clock_timer == nullptr) clock_timer = create_timer();
  return clock_timer;
}

// Reads the clock as UTC. 1 when no timer request could be made (or the read
// did not happen).
int amiga_get_time(timeval* tv) {
  timerequest* tr = clock_request();
  if (tr == nullptr) return 1;
  tr->tr_node.io_Command = aros::TR_GETSYSTIME;
  int result = aros::DoIO(&tr->tr_node) == 0 ? 0 : 1;
  *tv = tr->tr_time;
  tv->tv_secs -= static_cast<aros::ULONG>(zone_seconds());
  return result;
}

enum set_result { SET_DONE = 0, SET_NO_TIMER = 1, SET_REFUSED = 2 };

// Sets the clock from UTC. SET_REFUSED leaves the machine's reason in errno.
set_result amiga_set_time(const timeval* tv) {
  timerequest* tr = clock_request();
  if (tr == nullptr) return SET_NO_TIMER;
  tr->tr_node.io_Command = aros::TR_SETSYSTIME;
  tr->tr_time = *tv;
  tr->tr_time.tv_secs += static_cast<aros::ULONG>(zone_seconds());
  bool refused = aros::DoIO(&tr->tr_node) != 0;
  return refused ? SET_REFUSED : SET_DONE;
}

// Adds whole microseconds to tv, in integers: the clock's own unit goes in
// unrounded. The seconds are taken modulo 2^32, like the clock's own.
void add_micros(timeval* tv, std::int64_t micros) {
  std::int64_t total = static_cast<std::int64_t>(tv->tv_micro) + micros;
  std::int64_t secs = total / 1000000;
  std::int64_t rest = total % 1000000;
  if (rest < 0) {
    secs--;
    rest += 1000000;
  }
  tv->tv_secs += static_cast<aros::ULONG>(secs);
  tv->tv_micro = static_cast<aros::ULONG>(rest);
}

// Adds d seconds (either sign) to tv, to the whole microsecond below. The
// whole seconds are counted in 64 bits: a step to a server's time can span
// more of the clock's 32-bit range than a signed 32-bit count holds.
void adjust_timeval(timeval* tv, double d) {
  double whole = std::floor(d);
  auto micro = static_cast<std::int64_t>(std::floor((d - whole) * 1000000.0));
  add_micros(tv, static_cast<std::int64_t>(whole) * 1000000 + micro);
}

timestamp* amiga_now(timestamp* storage) {
  timeval tv;
  CHECK(amiga_get_time(&tv) == 0);
  return TS_Nanosec(storage, tv.tv_secs, static_cast<std::int64_t>(tv.tv_micro) * 1000);
}

// Charges the budget; false once it is spent.
bool amiga_budget_allows(double duration) {
  if (!limited_sync) return true;
  adjust_timeval(&sync_time, -duration);
  return static_cast<aros::LONG>(sync_time.tv_secs) >= 0;
}

// Waits tv on timer.device; 1 when no timer request could be made. The break
// signal ends the program.
int amiga_wait(const timeval& tv) {
  timerequest* tr = create_timer();
  if (tr == nullptr) return 1;
  tr->tr_node.io_Command = aros::TR_ADDREQUEST;
  tr->tr_time = tv;
  aros::SendIO(&tr->tr_node);
  aros::ULONG port_signal = 1u << tr->tr_node.io_Message.mn_ReplyPort->mp_SigBit;
  aros::ULONG received = aros::Wait(port_signal | aros::SIGBREAKF_CTRL_C);
  if (received & aros::SIGBREAKF_CTRL_C) {
    aros::AbortIO(&tr->tr_node);
    aros::WaitIO(&tr->tr_node);
    delete_timer(tr);
    Break_Exit();
  }
  delete_timer(tr);
  return 0;
}

// --- Keeping the clock ------------------------------------------------------------
// A run without a budget keeps the clock: it makes the clock run at the rate
// of the current adjustment (its frequency, and while the slew lasts the
// slew's share of each second too) by corrections through TR_SETSYSTIME.
// Each correction reads the clock, works out what the rate has earned since
// the last one and sets the clock, on one request, so that little time passes
// between the reading and the setting. A correction is no step: the trace,
// TB_generation and the schedule know nothing of it.

// The most one correction moves the clock; the rest waits for the next.
constexpr double KEEP_MOVE_LIMIT = 1e-3;
// The longest wait between two corrections, in microseconds. A job between two
// sleeps (a poll waits up to 0.8 s for its reply) runs without corrections, so
// both stay well within a second.
constexpr std::int64_t KEEP_PIECE_MICROS = 500000;
// The longest time between two readings that still measures the call itself.
constexpr std::int64_t KEEP_CALL_LIMIT_MICROS = 500;
// A gap between two corrections longer than this, or one that runs backwards,
// is someone else's change of the clock: it earns nothing.
constexpr double KEEP_GAP_LIMIT = 10.0;

struct keeping {
  bool on;           // an adjustment has come in a run without a budget
  double slew_rate;  // the rate while the slew lasts
  double slew_left;  // seconds of the slew still to run
  double rate;       // the rate after the slew
  double owed;       // earned but not yet applied: below a microsecond, or beyond one move
  timeval last;      // the clock (local time) as the last correction or step left it
};

keeping keep;

double keep_bounded(double rate) {
  return std::fmax(-TB_RATE_LIMIT, std::fmin(TB_RATE_LIMIT, rate));
}

// Microseconds between two timevals, from a to b on the clock
// (negative when b is earlier).
std::int64_t micros_between(const timeval& b, const timeval& a) {
  return static_cast<std::int64_t>(static_cast<std::int32_t>(b.tv_secs - a.tv_secs)) * 1000000 +
         (static_cast<std::int64_t>(b.tv_micro) - static_cast<std::int64_t>(a.tv_micro));
}

// What the rates have earned over elapsed seconds of the clock, as the whole
// microseconds of at most one move; the rest stays owed.
std::int64_t keep_earned(double elapsed) {
  double during = std::fmin(elapsed, keep.slew_left);
  keep.slew_left -= during;
  keep.owed += during * keep.slew_rate + (elapsed - during) * keep.rate;
  double move = std::fmax(-KEEP_MOVE_LIMIT, std::fmin(KEEP_MOVE_LIMIT, keep.owed));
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

// One correction, on the run's clock request. Without a timer request it is
// left to the next one, which then makes up for it.
void keep_correct() {
  if (!keep.on) return;
  timerequest* tr = clock_request();
  if (tr == nullptr) return;
  timeval now;
  std::int64_t call = 0;
  if (keep_read(tr, &now, &call)) {
    double elapsed = static_cast<double>(micros_between(now, keep.last)) * 1e-6;
    if (elapsed >= 0.0 && elapsed <= KEEP_GAP_LIMIT) {
      std::int64_t micros = keep_earned(elapsed);
      if (micros != 0) {
        add_micros(&now, micros + call);
        keep_set(tr, now);
      }
    }
    keep.last = now;
  }
}

// After a step the corrections count from the clock as the step set it (UTC).
void keep_rebase(const timeval& utc) {
  keep.last = utc;
  keep.last.tv_secs += static_cast<aros::ULONG>(zone_seconds());
}

// A new adjustment: what the old rates earned up to now goes to the clock
// first, then the new ones apply.
void keep_rates(double offset, double duration, double frequency) {
  if (keep.on) {
    keep_correct();
  } else {
    timeval utc;
    if (amiga_get_time(&utc) != 0) return;
    keep_rebase(utc);
    keep.on = true;
  }
  keep.slew_left = duration;
  keep.slew_rate = keep_bounded(duration > 0.0 ? frequency + offset / duration : frequency);
  keep.rate = keep_bounded(frequency);
}

// A sleep that keeps the clock: cut into pieces with a correction before, in
// between and after. A break that came during a correction ends the program
// there, as one during the wait does.
int keep_sleep(const timeval& tv) {
  if (!keep.on) return amiga_wait(tv);
  std::int64_t left = static_cast<std::int64_t>(tv.tv_secs) * 1000000 + tv.tv_micro;
  for (;;) {
    keep_correct();
    Break_Check();
    if (left <= 0) return 0;
    std::int64_t piece = left < KEEP_PIECE_MICROS ? left : KEEP_PIECE_MICROS;
    left -= piece;
    if (amiga_wait(timeval{0, static_cast<aros::ULONG>(piece)}) != 0) return 1;
  }
}

int amiga_sleep(double duration) {
  CHECK(duration > 0.0);
  if (!amiga_budget_allows(duration)) return 1;
  timeval tv{0, 0};
  adjust_timeval(&tv, duration);
  return keep_sleep(tv);
}

// A step the clocks cannot hold ends the run before anything changes.
void refuse_unholdable_step(double offset) {
  timeval now;
  CHECK(amiga_get_time(&now) == 0);
  Time_Refuse_Step(now, offset, zone_seconds());
}

void amiga_step(ocx* o, double offset) {
  refuse_unholdable_step(offset);
  Put(o, OCX_TRACE, "KERNTIME_STEP %.3e\n", offset);
  timeval tv;
  CHECK(amiga_get_time(&tv) == 0);
  adjust_timeval(&tv, offset);
  set_result result = amiga_set_time(&tv);
  CHECK(result != SET_NO_TIMER);
  // A clock that refuses to be set must not pass for a stepped one.
  if (result == SET_REFUSED) Fail(nullptr, 1, "Could not set the system clock");
  TB_generation++;
  keep_rebase(tv);
  // Pending jobs keep the time they had left: without this, a backward step
  // would hold every poll back by the step, and a forward one bring them all
  // due at once.
  TODO_Shift(kt_tdl, offset);
}

int amiga_ticker(ocx* o, todolist* tdl, void* priv) {
  CHECK(tdl != nullptr);
  CHECK(priv == nullptr);
  Put(o, OCX_TRACE, "KERNPLL %.6e\n", adj_freq);
  ticker = nullptr;
  return 0;
}

void amiga_adjust(ocx* o, double offset, double duration, double frequency) {
  CHECK(duration >= 0.0);  // false for a NaN too
  if (ticker != nullptr) TODO_Cancel(kt_tdl, &ticker);
  adj_offset = offset;
  adj_duration = std::floor(duration);
  adj_freq = frequency;
  if (offset > 0.0 && adj_duration == 0.0) adj_duration = 1.0;
  if (!limited_sync) keep_rates(adj_offset, adj_duration, adj_freq);
  if (adj_duration > 0.0)
    Put(o, OCX_TRACE, "KERNPLL %.6e\n", frequency + adj_offset / adj_duration);
  else
    Put(o, OCX_TRACE, "KERNPLL %.6e\n", frequency);
  if (adj_duration > 0.0)
    ticker = TODO_ScheduleRel(kt_tdl, amiga_ticker, nullptr, adj_duration, 0.0, "KT_TICK");
}

}  // namespace

void Time_Amiga(todolist* tdl) {
  CHECK_OBJ(tdl, TODOLIST_MAGIC);
  kt_tdl = tdl;
  limited_sync = 0;
  keep = keeping{};
  TB_Now = amiga_now;
  TB_Sleep = amiga_sleep;
  TB_Step = amiga_step;
  TB_Adjust = amiga_adjust;
  clock_request();
}

void Time_Amiga_Passive() {
  TB_Now = amiga_now;
  TB_Sleep = amiga_sleep;
  clock_request();
}

void Time_Amiga_Close() {
  delete_timer(clock_timer);
  clock_timer = nullptr;
}

void amiga_sync_time(int seconds) {
  limited_sync = 1;
  sync_time.tv_secs = static_cast<aros::ULONG>(seconds);
  sync_time.tv_micro = 0;
}

// A save that did not happen must not pass for one: a missing or unwritable
// battery clock, or a clock that could not be read, ends the program.
void amiga_save_time() {
  errno = 0;
  if (aros::BattClockBase == nullptr) Fail(nullptr, 0, "Could not save time to hardware clock");
  timeval tv;
  if (amiga_get_time(&tv) != 0) Fail(nullptr, 1, "Could not save time to hardware clock");
  Time_Refuse_Save(tv, zone_seconds());
  if (!aros::WriteBattClock(tv.tv_secs)) Fail(nullptr, 1, "Could not save time to hardware clock");
}

}  // namespace veltor
