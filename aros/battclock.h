// battclock.resource: the battery-backed hardware clock, opened with
// OpenResource("battclock.resource").
#pragma once

#include "aros/types.h"

namespace aros {

// The resource's base, from OpenResource("battclock.resource"); null when the
// program has not opened it or the machine has no battery clock.
extern APTR BattClockBase;

// Writes seconds since 1978-01-01 00:00:00 to the hardware clock. Returns TRUE
// when the clock holds that time, FALSE when it could not be written (the host
// error number is then in errno). The stand-in reports the outcome so that a
// save that did not happen is never taken for one.
BOOL WriteBattClock(ULONG seconds);

}  // namespace aros
