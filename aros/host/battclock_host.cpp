// Placeholder battery clock of the virtual machine.
#include "aros/machine.h"

namespace aros::machine {
bool battclock_present() { return true; }
bool battclock_write(ULONG) { return true; }
}  // namespace aros::machine
