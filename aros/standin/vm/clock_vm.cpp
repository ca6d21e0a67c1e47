// The virtual machine's clocks. On host time the system clock is the host's
// real-time clock plus an offset that grows at the machine's frequency error,
// and setting it moves only the offset; delays run on the host's monotonic
// clock. On virtual time both clocks are counters that a due timed wait moves
// on at once, the system clock at the frequency error's rate, and that a
// reading or setting of the system clock may move on by the call's own time.
#include <pthread.h>
#include <time.h>

#include <cerrno>
#include <cmath>
#include <cstdint>

#include "aros/standin/host_ns.h"
#include "aros/standin/machine.h"
#include "aros/standin/vm/vm.h"

namespace aros {
namespace {

using machine::NS_PER_SEC;

// The system clock runs from an anchor: the reading it was last set to (or
// started at), and the base clock's reading at that moment. The base is the
// host's real-time clock on host time and the delay clock on virtual time;
// the system clock gains freq seconds on it per second.
struct vm_clock {
  bool virtual_time = false;
  std::int64_t anchor_system = 0;
  std::int64_t anchor_base = 0;
  double freq = 0.0;
  std::int64_t virtual_delay = 0;  // virtual time: the delay clock
  std::int64_t call_ns = 0;        // virtual time: what a reading or setting takes
  int delayed_reading = 0;         // virtual time: readings until the delayed one, 0 for none
  std::int64_t reading_delay_ns = 0;
  int steps = 0;
  int corrections = 0;
  int refusal = 0;  // errno of a refused set, 0 when sets succeed
};

vm_clock state;

// veltor-vm's truth thread reads the clock while the client's thread sets it.
// What it reads (the time base, the anchor and the frequency) is only ever
// changed under this lock, and it reads under it, so that it never sees half
// a setting; the client's thread, the only writer, reads without it. A POSIX
// mutex, as the standard one would bring the C++ runtime's exceptions along.
pthread_mutex_t anchor_lock = PTHREAD_MUTEX_INITIALIZER;

struct anchor_guard {
  anchor_guard() { pthread_mutex_lock(&anchor_lock); }
  ~anchor_guard() { pthread_mutex_unlock(&anchor_lock); }
  anchor_guard(const anchor_guard&) = delete;
  anchor_guard& operator=(const anchor_guard&) = delete;
};

// A set that moves the clock by no more than this is a correction, not a step.
constexpr std::int64_t CORRECTION_MAX_NS = 1000000;

std::int64_t host_system_ns() { return host_ns::read(CLOCK_REALTIME) - EPOCH_1978_UNIX * NS_PER_SEC; }

std::int64_t base_ns() { return state.virtual_time ? state.virtual_delay : host_system_ns(); }

std::int64_t system_at(std::int64_t base) {
  std::int64_t run = base - state.anchor_base;
  return state.anchor_system + run + std::llround(state.freq * static_cast<double>(run));
}

void anchor(std::int64_t system, std::int64_t base) {
  anchor_guard guard;
  state.anchor_system = system;
  state.anchor_base = base;
}

}  // namespace

namespace vm {

void use_host_time(std::int64_t offset_ns) {
  {
    anchor_guard guard;
    state.virtual_time = false;
    state.freq = 0.0;
  }
  state.call_ns = 0;
  state.delayed_reading = 0;
  std::int64_t host = host_system_ns();
  anchor(host + offset_ns, host);
}

void use_virtual_time(std::int64_t system_ns) {
  {
    anchor_guard guard;
    state.virtual_time = true;
    state.freq = 0.0;
  }
  state.call_ns = 0;
  state.delayed_reading = 0;
  state.virtual_delay = host_ns::read(CLOCK_MONOTONIC);  // carries on from the host's
  anchor(system_ns, state.virtual_delay);
}

void set_frequency(double freq) {
  std::int64_t base = base_ns();
  anchor_guard guard;
  state.anchor_system = system_at(base);
  state.anchor_base = base;
  state.freq = freq;
}

void set_clock_call_ns(std::int64_t ns) { state.call_ns = ns; }

void delay_reading(int nth, std::int64_t ns) {
  state.delayed_reading = nth;
  state.reading_delay_ns = ns;
}

bool virtual_time() { return state.virtual_time; }

std::int64_t system_ns() { return machine::system_clock_ns(); }

std::int64_t offset_ns() {
  if (!state.virtual_time) {
    std::int64_t host = host_system_ns();
    return system_at(host) - host;
  }
  return system_at(state.virtual_delay) - host_system_ns();
}

clock_truth read_truth() {
  anchor_guard guard;
  clock_truth truth;
  std::int64_t host = host_system_ns();
  truth.host_unix_ns = host + EPOCH_1978_UNIX * NS_PER_SEC;
  truth.offset_ns = system_at(host) - host;
  return truth;
}

int steps() { return state.steps; }

int corrections() { return state.corrections; }

void refuse_clock_sets(int err) { state.refusal = err; }

}  // namespace vm

namespace machine {

std::int64_t system_clock_ns() { return system_at(base_ns()); }

bool set_system_clock_ns(std::int64_t ns) {
  if (state.refusal != 0) {
    errno = state.refusal;
    return false;
  }
  std::int64_t base = base_ns();
  std::int64_t move = ns - system_at(base);
  if (move > CORRECTION_MAX_NS || move < -CORRECTION_MAX_NS)
    state.steps++;
  else
    state.corrections++;
  anchor(ns, base);
  return true;
}

void clock_call(bool reading) {
  if (!state.virtual_time) return;
  state.virtual_delay += state.call_ns;
  if (reading && state.delayed_reading > 0 && --state.delayed_reading == 0)
    state.virtual_delay += state.reading_delay_ns;
}

std::int64_t delay_clock_ns() {
  return state.virtual_time ? state.virtual_delay : host_ns::read(CLOCK_MONOTONIC);
}

bool pass_time_until(std::int64_t deadline_ns) {
  if (!state.virtual_time || deadline_ns < 0) return false;
  if (deadline_ns > state.virtual_delay) state.virtual_delay = deadline_ns;
  return true;
}

}  // namespace machine
}  // namespace aros
