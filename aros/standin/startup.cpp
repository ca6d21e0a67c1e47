// The platform start-up: what runs between the process's real main and the
// program's entry. It records the arguments for ReadArgs, opens the libraries
// every AROS program finds open, turns the host's interrupt and termination
// signals into the task's break signal, which the program looks at while it
// waits, and ignores the host's broken-pipe signal, which AROS does not have:
// a write to a pipe nobody reads fails like any other write.
#include <signal.h>

#include "aros/exec.h"
#include "aros/standin/startup.h"
#include "aros/standin/task.h"

namespace aros::platform {
namespace {

int recorded_count;
char** recorded_vector;

void on_break_signal(int) { raise_signals_async(SIGBREAKF_CTRL_C); }

// Neither signal ends the process: the program sees Ctrl-C at its next wait
// and leaves through its own exit path. A blocking host call they cut short
// (the open of a pipe nobody reads, a write to a stopped terminal) fails
// instead of going on, so that the program gets to look at the break; the
// stand-in's own waits go on by themselves.
void install_break_handlers() {
  task::wake_fd();  // the wake pipe exists before a handler can need it
  struct sigaction action = {};
  action.sa_handler = on_break_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no restart
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
}

void ignore_broken_pipes() {
  struct sigaction action = {};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGPIPE, &action, nullptr);
}

}  // namespace

void record_arguments(int argc, char** argv) {
  recorded_count = argc;
  recorded_vector = argv;
}

int argument_count() { return recorded_count; }
char** argument_vector() { return recorded_vector; }

void raise_signals_async(ULONG mask) { task::raise(mask); }

int start_program(int argc, char** argv, program_entry entry) {
  record_arguments(argc, argv);
  SysBase = OpenLibrary("exec.library", 0);
  DOSBase = OpenLibrary("dos.library", 0);
  install_break_handlers();
  ignore_broken_pipes();
  return entry(argc, argv);
}

}  // namespace aros::platform
