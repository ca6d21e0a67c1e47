// poll() on top of the socket library's WaitSelect.
#pragma once

#include <cstdint>

#include "aros/types.h"

namespace veltor {

struct pollfd {
  int fd;
  std::int16_t events;
  std::int16_t revents;
};

constexpr std::int16_t POLLIN = 0x1;
constexpr std::int16_t POLLOUT = 0x4;
constexpr std::int16_t POLLERR = 0x8;

// With signals, the wait also ends when one of the task's signals in *signals
// is raised (or was already): those that came are taken and left in *signals
// (0 when none came), and the result counts only the ready entries.
int poll(pollfd* fds, unsigned count, int timeout_ms, aros::ULONG* signals = nullptr);

}  // namespace veltor
