// The user's break: the exit handler closes everything.
#include "diag/user_break.h"

#include <cerrno>
#include <cstdlib>

#include "aros/exec.h"

namespace veltor {

void Break_Exit() { std::exit(1); }

void Break_Check() {
  if (aros::SetSignal(0, aros::SIGBREAKF_CTRL_C) & aros::SIGBREAKF_CTRL_C) Break_Exit();
}

void Break_CheckFailed(int err) {
  if (err == EINTR) Break_Exit();
  Break_Check();
}

}  // namespace veltor
