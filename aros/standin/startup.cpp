// The platform start-up: what runs between the process's real main and the
// program's entry. It records the arguments for ReadArgs, opens the libraries
// every AROS program finds open, turns the host's interrupt and termination
// signals into the task's break signal, which the program looks at while it
// waits, and ignores the host's broken-pipe signal, which AROS does not have:
// a write to a pipe nobody reads fails like any other write.
//
// A service manager's stop (SIGTERM) and a hang-up (SIGHUP) end the run as a
// break does, through the program's own exit path, but the process then ends
// by that signal, so that whoever started it sees a stop and not a failure.
// AROS has neither signal; Ctrl-C keeps the program's status 1.
#include <signal.h>

#include <cstdio>

#include "aros/exec.h"
#include "aros/standin/startup.h"
#include "aros/standin/task.h"

namespace aros::platform {
namespace {

int recorded_count;
char** recorded_vector;

// The stop signal that came, if any; the process ends by it at the very end.
volatile sig_atomic_t stop_signal = 0;

void on_break_signal(int number) {
  if (number != SIGINT) stop_signal = number;
  raise_signals_async(SIGBREAKF_CTRL_C);
}

// Runs after every exit handler the program and its machine register (this
// object is made before any of them), so the trace is closed, the memory given
// back and veltor-vm's report written before the signal ends the process.
void end_by_stop_signal() {
  const int number = stop_signal;
  if (number == 0) return;
  std::fflush(nullptr);
  struct sigaction action = {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  ::sigaction(number, &action, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, number);
  ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(number);
}

struct stop_at_the_end {
  stop_at_the_end() = default;
  stop_at_the_end(const stop_at_the_end&) = delete;
  stop_at_the_end& operator=(const stop_at_the_end&) = delete;
  ~stop_at_the_end() { end_by_stop_signal(); }
};
stop_at_the_end last_of_all;

// No signal ends the process at once: the program sees Ctrl-C at its next wait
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
  ::sigaction(SIGHUP, &action, nullptr);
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
