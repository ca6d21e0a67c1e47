// The machine under the AROS stand-in: what differs between the host backend
// (aros/standin/host/: the host's real clock and hardware clock) and the
// virtual machine (aros/standin/vm/: a clock offset from the host's, a
// battery clock in a variable). Exactly one backend is linked into a program.
#pragma once

#include <cstdint>

#include "aros/timer.h"

namespace aros::machine {

constexpr std::int64_t NS_PER_SEC = 1000000000;

// The system clock: local time, nanoseconds since 1978-01-01 00:00:00.
std::int64_t system_clock_ns();
// Sets the system clock; false, with errno set, when the machine refuses.
bool set_system_clock_ns(std::int64_t ns);
// timer.device is about to read (reading true) or to set the system clock: on
// a machine whose time is virtual, the time that call takes passes here.
void clock_call(bool reading);

// The clock that delays are timed on: nanoseconds from an arbitrary start,
// never set, so a step of the system clock neither stretches nor cuts a wait.
std::int64_t delay_clock_ns();
// On a machine whose time is virtual, moves the delay clock (and the system
// clock with it) on to deadline_ns at once and returns true. On real time it
// returns false: the caller has to wait for the deadline itself. A deadline
// below 0 means none (nothing to move on to).
bool pass_time_until(std::int64_t deadline_ns);

// True when the machine has a battery clock that can be written.
bool battclock_present();
// Writes seconds since 1978-01-01 to the battery clock; false (errno set)
// when it could not be written.
bool battclock_write(ULONG seconds);

// The folder the assign of length characters at name stands for (its name
// without the colon, in any case, such as "ENVARC"), or null when the machine
// has no such assign.
const char* assign_folder(const char* name, std::size_t length);

}  // namespace aros::machine
