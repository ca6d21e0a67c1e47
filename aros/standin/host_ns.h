// The host's clocks and timed waits in nanoseconds, for the parts of the
// stand-in that read a host clock or hand a wait to the host.
#pragma once

#include <time.h>

#include <cstdint>

#include "aros/standin/machine.h"

namespace aros::host_ns {

inline std::int64_t read(clockid_t clock) {
  timespec ts{};
  ::clock_gettime(clock, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * machine::NS_PER_SEC + ts.tv_nsec;
}

inline timespec to_timespec(std::int64_t ns) {
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(ns / machine::NS_PER_SEC);
  ts.tv_nsec = static_cast<long>(ns % machine::NS_PER_SEC);
  return ts;
}

}  // namespace aros::host_ns
