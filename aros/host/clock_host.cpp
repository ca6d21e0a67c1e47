// The host machine's clocks: the system clock is the host's real-time clock
// (UTC on this host), and delays are timed on its monotonic clock, which
// setting the real-time clock does not move.
#include <time.h>

#include <cstdint>

#include "aros/machine.h"

namespace aros::machine {
namespace {

std::int64_t read_ns(clockid_t clock) {
  timespec ts{};
  ::clock_gettime(clock, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * NS_PER_SEC + ts.tv_nsec;
}

}  // namespace

std::int64_t system_clock_ns() {
  return read_ns(CLOCK_REALTIME) - EPOCH_1978_UNIX * NS_PER_SEC;
}

bool set_system_clock_ns(std::int64_t ns) {
  std::int64_t unix_ns = ns + EPOCH_1978_UNIX * NS_PER_SEC;
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(unix_ns / NS_PER_SEC);
  ts.tv_nsec = static_cast<long>(unix_ns % NS_PER_SEC);
  return ::clock_settime(CLOCK_REALTIME, &ts) == 0;
}

std::int64_t delay_clock_ns() { return read_ns(CLOCK_MONOTONIC); }

bool pass_time_until(std::int64_t) { return false; }  // real time is waited for

}  // namespace aros::machine
