// The stand-in's start-up, as AROS start-up code runs before a program's
// entry: the process's real main (aros/standin/host/entry.cpp,
// aros/standin/vm/entry.cpp) prepares its machine and then hands over to
// start_program.
#pragma once

#include "aros/platform.h"
#include "aros/types.h"

namespace aros::platform {

// The program's entry, as AROS start-up code calls it.
using program_entry = int (*)(int argc, char** argv);

// Records the arguments for ReadArgs, turns SIGINT, SIGTERM and SIGHUP into the
// task's break signal (they never kill the process directly; after SIGTERM or
// SIGHUP the process ends by that signal once its exit path has run), ignores
// SIGPIPE, sets
// up SysBase and DOSBase, then calls the program's entry and returns its
// result. The process entry names the program, so the platform's library
// needs none of it.
int start_program(int argc, char** argv, program_entry entry);

// Records the arguments for ReadArgs without running the program; start_program
// does this first, and tests use it to give ReadArgs a command line.
void record_arguments(int argc, char** argv);

// The arguments recorded by start_program (argv[0] is the program name).
int argument_count();
char** argument_vector();

// Raises signals of the program's one task; safe inside a signal handler.
// A signal that nothing waits for stays pending.
void raise_signals_async(ULONG mask);

}  // namespace aros::platform
