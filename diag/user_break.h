// The user's break (Ctrl-C, the task's SIGBREAKF_CTRL_C): wherever the program
// sees it, it ends the same way, with status 1 through the exit handler and
// without a report.
#pragma once

namespace veltor {

[[noreturn]] void Break_Exit();
// Ends the program as Break_Exit does when a break has come since the last
// look; the break is taken.
void Break_Check();
// For a call that failed with the error number err: ends the program as
// Break_Exit does when the user's break came or cut the call short (EINTR),
// so that an interrupted wait is not reported as a failure.
void Break_CheckFailed(int err);

}  // namespace veltor
