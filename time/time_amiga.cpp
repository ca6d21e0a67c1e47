// The system clock timebase: the four hooks on timer.device's clock, which
// keeps local time. Readings are turned into UTC by the zone offset, sleeps are
// timer requests that the break signal cuts short, steps set the clock, and
// slews are written to the trace and timed by a scheduler job: this clock has
// no rate of its own to change (a run that keeps the clock makes it run at
// the slew's rate by corrections, time/keep_clock.cpp). Also the budget of a
// synchronisation run and the save to the battery clock.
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

int amiga_sleep(double duration) {
  CHECK(duration > 0.0);
  if (!amiga_budget_allows(duration)) return 1;
  timeval tv{0, 0};
  adjust_timeval(&tv, duration);
  return amiga_wait(tv);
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
  adj_duration = TB_SlewSeconds(offset, duration);
  adj_freq = frequency;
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

timerequest* Time_Amiga_Request() { return clock_request(); }

void Time_Add_Micros(timeval* tv, std::int64_t micros) { add_micros(tv, micros); }

void Time_Add_Seconds(timeval* tv, double d) { adjust_timeval(tv, d); }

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
