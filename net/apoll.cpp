// poll() for the system, on top of the socket library's WaitSelect: the
// entries become three descriptor sets, and the sets that come back become
// the entries' returned conditions.
#include "net/apoll.h"

#include <cerrno>

#include "aros/bsdsocket.h"

namespace veltor {
namespace {

int poll_invalid() {
  errno = EINVAL;
  return -1;
}

}  // namespace

int poll(pollfd* fds, unsigned count, int timeout_ms, aros::ULONG* signals) {
  aros::timeval limit{};
  aros::timeval* timeout = nullptr;
  if (timeout_ms >= 0) {
    limit.tv_secs = static_cast<aros::ULONG>(timeout_ms / 1000);
    limit.tv_micro = static_cast<aros::ULONG>(timeout_ms % 1000 * 1000);
    timeout = &limit;
  }

  if (fds == nullptr) {
    if (count == 0 && timeout != nullptr)
      return aros::WaitSelect(0, nullptr, nullptr, nullptr, timeout, signals);
    return poll_invalid();
  }
  if (count == 0) return poll_invalid();

  aros::fd_set readable, writable, exceptional;
  aros::fdset_clear(&readable);
  aros::fdset_clear(&writable);
  aros::fdset_clear(&exceptional);
  int highest = -1;
  for (unsigned i = 0; i < count; i++) {
    pollfd& p = fds[i];
    p.revents = 0;
    if (p.events == 0) continue;
    // The sets hold descriptors 0 to 63 only; the socket library hands out
    // no others.
    if (!aros::fdset_in_range(p.fd)) return poll_invalid();
    if (p.fd > highest) highest = p.fd;
    if (p.events & POLLIN) aros::fdset_add(p.fd, &readable);
    if (p.events & POLLOUT) aros::fdset_add(p.fd, &writable);
    if (p.events & POLLERR) aros::fdset_add(p.fd, &exceptional);
  }

  int result =
      aros::WaitSelect(highest + 1, &readable, &writable, &exceptional, timeout, signals);
  if (result == -1) return result;

  for (unsigned i = 0; i < count; i++) {
    pollfd& p = fds[i];
    if (p.events == 0) continue;
    if (aros::fdset_has(p.fd, &readable)) p.revents |= POLLIN;
    if (aros::fdset_has(p.fd, &writable)) p.revents |= POLLOUT;
    if (aros::fdset_has(p.fd, &exceptional)) p.revents |= POLLERR;
  }
  return result;
}

}  // namespace veltor
