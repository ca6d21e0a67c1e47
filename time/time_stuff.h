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

// The timebase hooks.
using tb_now_f = timestamp*(timestamp* storage);
using tb_sleep_f = int(double duration);
using tb_step_f = void(ocx* o, double offset);
using tb_adjust_f = void(ocx* o, double offset, double duration, double frequency);

extern tb_now_f* TB_Now;
extern tb_sleep_f* TB_Sleep;
extern tb_step_f* TB_Step;
extern tb_adjust_f* TB_Adjust;
extern std::int32_t TB_generation;  // steps of the clock, counted from 41

int TS_SleepUntil(const timestamp* t);

}  // namespace veltor
