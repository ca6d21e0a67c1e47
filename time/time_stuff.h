// Timestamps (64-bit seconds and a 64-bit binary fraction) and the four
// replaceable timebase hooks through which the system reads, waits on, steps
// and slews its clock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "diag/ocx_stdio.h"

namespace veltor {

constexpr std::uint32_t TIMESTAMP_MAGIC = 0x344cd213;
// A second in units of a timestamp's fraction, 2^64, and one unit in seconds.
constexpr double TWO_POW_64 = 18446744073709551616.0;
constexpr double TWO_POW_M64 = 1.0 / TWO_POW_64;

struct timestamp {
  std::uint32_t magic;
  std::uint64_t sec;       // whole seconds since the timebase's epoch
  std::uint64_t fraction;  // units of 2^-64 s
};

// Each constructor fills storage (cleared first), or a new tracked record when
// storage is null, and returns it.
timestamp* TS_Nanosec(timestamp* storage, std::int64_t sec, std::int64_t nsec);
timestamp* TS_Double(timestamp* storage, double d);
void TS_Add(timestamp* ts, double dt);
double TS_Diff(const timestamp* t1, const timestamp* t2);
int TS_Format(char* buf, std::size_t len, const timestamp* ts);
void TS_RunTest(ocx* o);

// The timebase hooks: nothing else reads, waits on or changes a clock. Times
// are seconds as doubles; a positive offset moves the clock ahead.
//
//   TB_Now(storage)     the time now (on the system clock, UTC) in storage
//                       (null: a new tracked record), which it returns; a
//                       clock that cannot be read is a fatal internal error.
//   TB_Sleep(duration)  waits duration seconds (> 0). 0 when the time has
//                       passed; 1 when the caller is to stop: the run's
//                       waiting budget is spent, or no timer could be had.
//                       May end the program instead (the break signal).
//   TB_Step(o, offset)  moves the clock by offset at once, reports it, then
//                       adds one to TB_generation; ends the program with a
//                       failure report when the clock refuses to be set.
//   TB_Adjust(o, offset, duration, frequency)
//                       replaces the slew in progress: from now on the clock
//                       runs off by frequency (s/s, the PLL's integrator), and
//                       besides works off offset over duration seconds (>= 0;
//                       whole seconds count, and a positive offset gets one
//                       at least). The clock runs at most TB_RATE_LIMIT
//                       off either way: a timebase carries out the rate
//                       bounded to it, so a loop that asks for more gets
//                       no more.
//
// Installed once at the start of a run, before anything reads the clock, and
// kept to its end: Time_Amiga (the system clock; the client's driver, right
// after the scheduler list) or Time_Sim (veltor-sim, which then wraps
// TB_Sleep and TB_Step to record them); Time_Amiga_Passive installs only
// TB_Now and TB_Sleep, so that a step or a slew ends the program; tests
// install tests/support/fake_clock.h. Until then each hook is a default that
// ends the program with "No TB_<hook>". Callers: TB_Sleep only through
// TS_SleepUntil, TB_Step and TB_Adjust only by the PLL.
using tb_now_f = timestamp*(timestamp* storage);
using tb_sleep_f = int(double duration);
using tb_step_f = void(ocx* o, double offset);
using tb_adjust_f = void(ocx* o, double offset, double duration, double frequency);

// The largest rate, s/s either way, that a timebase runs the clock at.
constexpr double TB_RATE_LIMIT = 1e-3;

// The whole seconds over which a timebase works off TB_Adjust's offset: the
// duration's, and one at least for a positive offset (a zero or negative
// offset without a whole second is not worked off at all).
double TB_SlewSeconds(double offset, double duration);

extern tb_now_f* TB_Now;
extern tb_sleep_f* TB_Sleep;
extern tb_step_f* TB_Step;
extern tb_adjust_f* TB_Adjust;
// The steps of the clock: readings taken under another value are void. The
// filter, the combiner and the PLL keep the value with what they gathered and
// start afresh when it differs. It starts at 41, not 0, so that their zeroed
// state never matches it and each first use takes the same path as a use
// after a step; only a step changes it, and it only grows.
extern std::int32_t TB_generation;

// Waits through TB_Sleep until t; 0 at once (no sleep) when t is not ahead of
// TB_Now, otherwise TB_Sleep's result.
int TS_SleepUntil(const timestamp* t);

}  // namespace veltor
