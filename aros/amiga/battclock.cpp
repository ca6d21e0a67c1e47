// battclock.resource on AROS: the battery clock, written through the resource
// the program opened into BattClockBase.
#include "aros/battclock.h"

namespace aros {
APTR BattClockBase;
}

#include <proto/battclock.h>

// AROS's calls find the resource through this name, at the place of each call.
#define BattClockBase (reinterpret_cast<struct Library*>(aros::BattClockBase))

namespace {

// AROS's WriteBattClock reports nothing: a resource that is there takes the time.
bool write_battclock(ULONG seconds) {
  if (BattClockBase == nullptr) return false;
  WriteBattClock(seconds);
  return true;
}

}  // namespace

namespace aros {

BOOL(WriteBattClock)(ULONG seconds) { return write_battclock(seconds) ? TRUE : FALSE; }

}  // namespace aros
