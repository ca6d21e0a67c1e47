// The machine under the AROS stand-in: what differs between the host backend
// (aros/host/: the host's real clock and hardware clock) and the virtual
// machine (aros/vm/: a clock offset from the host's, a battery clock in a
// variable). Exactly one backend is linked into a program.
#pragma once

#include "aros/timer.h"

namespace aros::machine {

// True when the machine has a battery clock that can be written.
bool battclock_present();
// Writes seconds since 1978-01-01 to the battery clock; false (errno set)
// when it could not be written.
bool battclock_write(ULONG seconds);

}  // namespace aros::machine
