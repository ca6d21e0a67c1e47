// The virtual machine's battery clock: a variable, present and writable
// unless the machine is set up otherwise.
#include <cerrno>

#include "aros/standin/machine.h"
#include "aros/standin/vm/vm.h"

namespace aros {
namespace {

struct vm_battclock {
  bool present = true;
  int write_error = 0;
  bool written = false;
  ULONG seconds = 0;
};

vm_battclock battclock;

}  // namespace

namespace vm {

void set_battclock(bool present, int write_error) {
  battclock.present = present;
  battclock.write_error = write_error;
}

bool battclock_value(ULONG* seconds) {
  if (battclock.written && seconds != nullptr) *seconds = battclock.seconds;
  return battclock.written;
}

}  // namespace vm

namespace machine {

bool battclock_present() { return battclock.present; }

bool battclock_write(ULONG seconds) {
  if (!battclock.present || battclock.write_error != 0) {
    errno = battclock.present ? battclock.write_error : ENODEV;
    return false;
  }
  battclock.seconds = seconds;
  battclock.written = true;
  return true;
}

}  // namespace machine
}  // namespace aros
