// timer.device: the system clock (local time since 1978-01-01 00:00:00) and
// timed waits.
#pragma once

#include <cstdint>

#include "aros/exec.h"

namespace aros {

// The system clock's epoch, 1978-01-01 00:00:00, in seconds after the host's
// (1970-01-01) and after NTP's (1900-01-01, the first era).
constexpr std::int64_t EPOCH_1978_UNIX = 252460800;
constexpr std::uint32_t EPOCH_1978_NTP = 2461449600u;  // 0x92B6BD80

struct timeval {
  ULONG tv_secs;
  ULONG tv_micro;
};

struct timerequest {
  IORequest tr_node;
  timeval tr_time;
};

constexpr ULONG UNIT_MICROHZ = 0;

constexpr UWORD TR_ADDREQUEST = 9;   // wait for tr_time
constexpr UWORD TR_GETSYSTIME = 10;  // read the system clock into tr_time
constexpr UWORD TR_SETSYSTIME = 11;  // set the system clock to tr_time

// The height of the sawtooth a clock kept at a rate by TR_SETSYSTIME runs
// within, seconds: the least move worth a setting. On AROS each setting costs
// the clock some microseconds (in QEMU about 5 us beyond the calls' own
// time), so it is set seldom; the stand-in's clock loses nothing to a setting.
#if defined(__AROS__)
constexpr double SETSYSTIME_TOOTH = 250e-6;
#else
constexpr double SETSYSTIME_TOOTH = 50e-6;
#endif

}  // namespace aros
