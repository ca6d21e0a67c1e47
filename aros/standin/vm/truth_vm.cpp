// veltor-vm's --truth: the system clock's true offset from the host's, a line
// every second of host time, written by a thread of its own, so that the
// clock is seen between the client's settings and not only at its calls.
// POSIX threads, as the standard ones would bring the C++ runtime's
// exceptions along.
#include <pthread.h>
#include <signal.h>
#include <time.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "aros/standin/host_ns.h"
#include "aros/standin/machine.h"
#include "aros/standin/vm/vm.h"

namespace aros::vm {
namespace {

using machine::NS_PER_SEC;

std::FILE* truth_file;
pthread_t truth_thread;
pthread_mutex_t stop_lock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t stop_wake;
bool stopping;

// "UNIX OFFSET": the host's Unix time to the microsecond and the offset to
// the nanosecond, printed exactly from the nanoseconds.
void write_line(const clock_truth& truth) {
  long long unix_us = (truth.host_unix_ns + 500) / 1000;
  long long offset = truth.offset_ns;
  unsigned long long magnitude = offset < 0 ? 0ull - static_cast<unsigned long long>(offset)
                                            : static_cast<unsigned long long>(offset);
  std::fprintf(truth_file, "%lld.%06lld %c%llu.%09llu\n", unix_us / 1000000, unix_us % 1000000,
               offset < 0 ? '-' : '+', magnitude / 1000000000ull, magnitude % 1000000000ull);
  std::fflush(truth_file);  // whole lines, whatever ends the process
}

// A line now and then at each whole second after, on the host's monotonic
// clock, until the program ends; a late wake-up keeps the schedule.
void* write_truth(void*) {
  std::int64_t due = host_ns::read(CLOCK_MONOTONIC);
  pthread_mutex_lock(&stop_lock);
  while (!stopping) {
    write_line(read_truth());
    due += NS_PER_SEC;
    timespec until = host_ns::to_timespec(due);
    while (!stopping && pthread_cond_timedwait(&stop_wake, &stop_lock, &until) == 0) {
    }  // woken before its time, and not to stop
  }
  pthread_mutex_unlock(&stop_lock);
  return nullptr;
}

void stop_truth() {
  if (truth_file == nullptr) return;
  pthread_mutex_lock(&stop_lock);
  stopping = true;
  pthread_cond_signal(&stop_wake);
  pthread_mutex_unlock(&stop_lock);
  pthread_join(truth_thread, nullptr);
  std::fclose(truth_file);
  truth_file = nullptr;
}

// The thread blocks every signal, so that the user's Ctrl-C and a stop come
// to the client's thread, whose waits they must cut short.
bool start_thread() {
  pthread_condattr_t attr;
  pthread_condattr_init(&attr);
  pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
  pthread_cond_init(&stop_wake, &attr);
  pthread_condattr_destroy(&attr);
  sigset_t all;
  sigset_t before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  int failed = pthread_create(&truth_thread, nullptr, write_truth, nullptr);
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  errno = failed;
  return failed == 0;
}

}  // namespace

void start_truth(const char* path) {
  truth_file = std::fopen(path, "w");
  if (truth_file == nullptr || !start_thread()) {
    std::fprintf(stderr, "veltor-vm: cannot write the truth '%s': %s\n", path,
                 std::strerror(errno));
    std::exit(2);
  }
  std::atexit(stop_truth);
}

}  // namespace aros::vm
