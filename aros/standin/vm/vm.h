// The virtual machine under the AROS stand-in: a system clock that runs at an
// offset from the host's, or on a fully virtual time for tests, and a battery
// clock held in a variable. Sockets are the host's.
#pragma once

#include <cstdint>
#include <cstdio>

#include "aros/types.h"

namespace aros::vm {

// --- The system clock ---------------------------------------------------------
// Host time (how the machine starts): the system clock reads the host's clock
// plus offset_ns, and timed waits take their real time on the host.
void use_host_time(std::int64_t offset_ns);
// Virtual time: the system clock stands at system_ns (nanoseconds since
// 1978-01-01) and moves only when it is set or when a timed wait is due; a
// wait passes its time at once instead of waiting.
void use_virtual_time(std::int64_t system_ns);
bool virtual_time();
// Virtual time only: from now on every reading and every setting of the
// system clock through timer.device takes ns of the machine's time, which
// passes before the reading is taken or the setting takes effect, as a real
// call's own time does. The use_ calls start it at 0.
void set_clock_call_ns(std::int64_t ns);
// Virtual time only: the nth reading of the system clock from now on (1: the
// next) comes ns later besides, as one that was interrupted. The use_ calls
// cancel it.
void delay_reading(int nth, std::int64_t ns);
// From now on the system clock runs freq seconds per second fast (negative:
// slow) on the host's clock, or on the delay clock on virtual time. Both
// use_ calls above start it at 0.
void set_frequency(double freq);

// The system clock now, nanoseconds since 1978-01-01.
std::int64_t system_ns();
// The system clock minus the host's, nanoseconds.
std::int64_t offset_ns();
// The host's clock (nanoseconds since 1970) and the system clock's offset
// from it at one moment, on host time. Safe from another thread while the
// client's sets the clock: it sees each setting whole or not at all.
struct clock_truth {
  std::int64_t host_unix_ns;
  std::int64_t offset_ns;
};
clock_truth read_truth();
// How often the system clock has been set: steps are the sets that moved it
// by more than a millisecond, corrections the others.
int steps();
int corrections();
// From now on every set of the system clock fails with errno err; 0 lets
// sets succeed again.
void refuse_clock_sets(int err);

// --- The battery clock ----------------------------------------------------------
// Whether the machine has one, and the errno of every write (0: writes work).
void set_battclock(bool present, int write_error = 0);
// True when the battery clock has been written; seconds receives the value
// last written (seconds since 1978-01-01).
bool battclock_value(ULONG* seconds);

// --- The program veltor-vm ---------------------------------------------------------
struct launch_options {
  std::int64_t offset_ns = 0;      // --offset SECONDS
  double freq_ppm = 0.0;           // --freq PPM
  const char* report = nullptr;    // --report FILE
  const char* truth = nullptr;     // --truth FILE
  bool battclock = true;           // --no-battclock leaves the machine without one
  int first_client_arg = 1;        // index in argv of the client's first argument
};

// Parses veltor-vm's own options, which come before the client's arguments
// and end at "--" or at the first argument that does not start with "--".
// "--help" prints the usage and ends with status 0; a bad option is reported on
// standard error and ends with status 2.
launch_options parse_options(int argc, char** argv);
// Sets the machine up as the options say. With a report or a truth it opens
// the file now (failing with status 2 when it cannot) and registers the exit
// handler that writes or ends it, so it must run before the client registers
// its own exit handler: the report is then written, and the truth ended,
// after the client's one has run.
void prepare(const launch_options& options);
// From now until the program ends (exit, or its end by a stop signal), a line
// every second of host time in the file at path, on a thread of its own: the
// host's Unix time and the system clock's offset from it, in seconds. Fails
// with status 2 when the file cannot be written. Called by prepare, which
// registers its end among the exit handlers before the client's.
void start_truth(const char* path);
// Writes the report lines: the offsets at preparation and now, the steps since
// the preparation and the battery clock.
void write_report(std::FILE* out);

}  // namespace aros::vm
