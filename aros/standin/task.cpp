// The program's one task: its signal bits and a self-pipe that wakes a
// blocking wait whenever a signal is raised, also from a host signal handler.
#include "aros/standin/task.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace aros::task {
namespace {

std::atomic<ULONG> signals{0};
ULONG allocated = 0xFFFFu;  // bits 0 to 15 belong to the system
int pipe_fds[2] = {-1, -1};

// The pipe is made once, before the first raise can need it: start-up calls
// wake_fd() before it installs its signal handlers.
void ensure_pipe() {
  if (pipe_fds[0] >= 0) return;
  if (::pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK) != 0) pipe_fds[0] = pipe_fds[1] = -1;
}

}  // namespace

void raise(ULONG mask) {
  signals.fetch_or(mask);
  if (pipe_fds[1] >= 0) {
    int saved = errno;  // a signal handler must leave errno as it found it
    char byte = 0;
    ssize_t ignored = ::write(pipe_fds[1], &byte, 1);  // full pipe: already awake
    (void)ignored;
    errno = saved;
  }
}

ULONG take(ULONG mask) { return signals.fetch_and(~mask) & mask; }

ULONG peek() { return signals.load(); }

BYTE alloc_signal() {
  for (int bit = 16; bit < 32; bit++) {
    if (!(allocated & (1u << bit))) {
      allocated |= 1u << bit;
      take(1u << bit);
      return static_cast<BYTE>(bit);
    }
  }
  return -1;
}

void free_signal(BYTE bit) {
  if (bit >= 16 && bit < 32) allocated &= ~(1u << bit);
}

int wake_fd() {
  ensure_pipe();
  return pipe_fds[0];
}

void drain_wake() {
  if (pipe_fds[0] < 0) return;
  char buf[64];
  while (::read(pipe_fds[0], buf, sizeof buf) > 0) {
  }
}

}  // namespace aros::task
