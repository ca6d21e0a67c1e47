// poll() on top of the socket library's WaitSelect.
#pragma once

#include <cstdint>

namespace veltor {

struct pollfd {
  int fd;
  std::int16_t events;
  std::int16_t revents;
};

constexpr std::int16_t POLLIN = 0x1;
constexpr std::int16_t POLLOUT = 0x4;
constexpr std::int16_t POLLERR = 0x8;

int poll(pollfd* fds, unsigned count, int timeout_ms);

}  // namespace veltor
