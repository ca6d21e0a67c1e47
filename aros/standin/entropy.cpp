// entropy.resource on Linux: the kernel's random pool, through getrandom.
#include <sys/random.h>

#include <cerrno>
#include <cstddef>

#include "aros/entropy.h"

namespace aros {

LONG GetEntropy(APTR buffer, ULONG length) {
  auto* at = static_cast<unsigned char*>(buffer);
  std::size_t left = length;
  while (left > 0) {
    // Up to 256 bytes come whole from an initialised pool; a signal may cut a
    // larger read short, and the rest is read again.
    ssize_t n = getrandom(at, left, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    at += n;
    left -= static_cast<std::size_t>(n);
  }
  return 0;
}

}  // namespace aros
