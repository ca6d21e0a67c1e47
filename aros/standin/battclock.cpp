// battclock.resource: writes the machine's battery-backed clock, and says
// whether it did, so that a save that never happened is not taken for one.
#include "aros/battclock.h"

#include <cerrno>

#include "aros/standin/machine.h"

namespace aros {

APTR BattClockBase;

BOOL WriteBattClock(ULONG seconds) {
  if (!machine::battclock_present()) {
    errno = ENODEV;
    return FALSE;
  }
  return machine::battclock_write(seconds) ? TRUE : FALSE;
}

}  // namespace aros
