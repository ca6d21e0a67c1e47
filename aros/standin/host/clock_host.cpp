// The host machine's clocks: the system clock is the host's real-time clock
// (UTC on this host), and delays are timed on its monotonic clock, which
// setting the real-time clock does not move.
#include <time.h>

#include <cstdint>

#include "aros/standin/host_ns.h"
#include "aros/standin/machine.h"

namespace aros::machine {

std::int64_t system_clock_ns() {
  return host_ns::read(CLOCK_REALTIME) - EPOCH_1978_UNIX * NS_PER_SEC;
}

bool set_system_clock_ns(std::int64_t ns) {
  timespec ts = host_ns::to_timespec(ns + EPOCH_1978_UNIX * NS_PER_SEC);
  return ::clock_settime(CLOCK_REALTIME, &ts) == 0;
}

void clock_call(bool) {}  // a real call takes its own time

std::int64_t delay_clock_ns() { return host_ns::read(CLOCK_MONOTONIC); }

bool pass_time_until(std::int64_t) { return false; }  // real time is waited for

}  // namespace aros::machine
