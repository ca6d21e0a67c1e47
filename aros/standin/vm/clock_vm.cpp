// The virtual machine's clocks. On host time the system clock is the host's
// real-time clock plus an offset, and setting it moves only the offset; delays
// run on the host's monotonic clock. On virtual time both clocks are counters
// that a due timed wait moves on at once.
#include <time.h>

#include <cerrno>
#include <cstdint>

#include "aros/standin/host_ns.h"
#include "aros/standin/machine.h"
#include "aros/standin/vm/vm.h"

namespace aros {
namespace {

using machine::NS_PER_SEC;

struct vm_clock {
  bool virtual_time = false;
  std::int64_t offset_ns = 0;       // host time: system clock minus host clock
  std::int64_t virtual_system = 0;  // virtual time: the system clock
  std::int64_t virtual_delay = 0;   // virtual time: the delay clock
  int steps = 0;
  int refusal = 0;  // errno of a refused set, 0 when sets succeed
};

vm_clock state;

std::int64_t host_system_ns() { return host_ns::read(CLOCK_REALTIME) - EPOCH_1978_UNIX * NS_PER_SEC; }

}  // namespace

namespace vm {

void use_host_time(std::int64_t offset_ns) {
  state.virtual_time = false;
  state.offset_ns = offset_ns;
}

void use_virtual_time(std::int64_t system_ns) {
  state.virtual_time = true;
  state.virtual_system = system_ns;
  state.virtual_delay = host_ns::read(CLOCK_MONOTONIC);  // carries on from the host's
}

bool virtual_time() { return state.virtual_time; }

std::int64_t system_ns() { return machine::system_clock_ns(); }

std::int64_t offset_ns() {
  if (!state.virtual_time) return state.offset_ns;
  return state.virtual_system - host_system_ns();
}

int steps() { return state.steps; }

void refuse_clock_sets(int err) { state.refusal = err; }

}  // namespace vm

namespace machine {

std::int64_t system_clock_ns() {
  return state.virtual_time ? state.virtual_system : host_system_ns() + state.offset_ns;
}

bool set_system_clock_ns(std::int64_t ns) {
  if (state.refusal != 0) {
    errno = state.refusal;
    return false;
  }
  if (state.virtual_time)
    state.virtual_system = ns;
  else
    state.offset_ns = ns - host_system_ns();
  state.steps++;
  return true;
}

std::int64_t delay_clock_ns() {
  return state.virtual_time ? state.virtual_delay : host_ns::read(CLOCK_MONOTONIC);
}

bool pass_time_until(std::int64_t deadline_ns) {
  if (!state.virtual_time || deadline_ns < 0) return false;
  if (deadline_ns > state.virtual_delay) {
    state.virtual_system += deadline_ns - state.virtual_delay;
    state.virtual_delay = deadline_ns;
  }
  return true;
}

}  // namespace machine
}  // namespace aros
