// bsdsocket.library's sockets and readiness waiting, over the host's POSIX
// sockets. The library keeps its own descriptor numbers (0 to 63, so that they
// fit its descriptor sets) and translates addresses, flags and control
// messages between its layouts and the host's at every call.
#include "aros/bsdsocket.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "aros/standin/bsdsocket_control.h"
#include "aros/standin/net_backend.h"
#include "aros/standin/socket_errno.h"
#include "aros/standin/task.h"

// The host's headers below define macros named like the library's address
// families; the library's value is taken here, before those macros exist.
namespace aros::lib {
constexpr int af_inet = AF_INET;
}  // namespace aros::lib

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include "aros/standin/host_ns.h"

// Outside namespace aros: the host's control-message macros name their
// header type unqualified, and inside it would find the library's.
namespace {

void copy_control(::msghdr* host, aros::control_writer* out) {
  for (::cmsghdr* c = CMSG_FIRSTHDR(host); c != nullptr; c = CMSG_NXTHDR(host, c)) {
    aros::LONG level = c->cmsg_level == SOL_SOCKET ? aros::SOCKET_LEVEL : c->cmsg_level;
    out->add(level, c->cmsg_type, CMSG_DATA(c),
             static_cast<aros::ULONG>(c->cmsg_len - CMSG_LEN(0)));
  }
}

}  // namespace

namespace aros {

Library* SocketBase;

namespace {

// --- Descriptors ------------------------------------------------------------

struct slot {
  bool open;
  int host_fd;
};
slot slots[FDSET_SIZE];

LONG fail(int error) {
  socket_errno::set_errno(error);
  return -1;
}

LONG fail_host() { return fail(errno); }

// The host descriptor behind s, or -1 with EBADF.
int host_fd(LONG s) {
  if (s < 0 || s >= FDSET_SIZE || !slots[s].open) return fail(EBADF);
  return slots[s].host_fd;
}

LONG free_slot() {
  for (LONG s = 0; s < FDSET_SIZE; s++)
    if (!slots[s].open) return s;
  return -1;
}

// --- Flags ------------------------------------------------------------------

struct flag_pair {
  LONG library;
  int host;
};
constexpr flag_pair flag_pairs[] = {
    {aros::MSG_OOB, ::MSG_OOB},         {aros::MSG_PEEK, ::MSG_PEEK},
    {aros::MSG_DONTROUTE, ::MSG_DONTROUTE}, {aros::MSG_EOR, ::MSG_EOR},
    {aros::MSG_TRUNC, ::MSG_TRUNC},     {aros::MSG_CTRUNC, ::MSG_CTRUNC},
    {aros::MSG_WAITALL, ::MSG_WAITALL}, {aros::MSG_DONTWAIT, ::MSG_DONTWAIT},
};

int host_flags(LONG flags) {
  int host = 0;
  for (const flag_pair& p : flag_pairs)
    if (flags & p.library) host |= p.host;
  return host;
}

LONG library_flags(int host) {
  LONG flags = 0;
  for (const flag_pair& p : flag_pairs)
    if (host & p.host) flags |= p.library;
  return flags;
}

// --- Addresses --------------------------------------------------------------

// The host form of a library address; false (error number set) when it is
// too short or not IPv4.
bool host_address(const sockaddr* to, socklen_t tolen, ::sockaddr_in* host) {
  sockaddr_in own;
  if (tolen < sizeof own) {
    fail(EINVAL);
    return false;
  }
  std::memcpy(&own, to, sizeof own);
  if (own.sin_family != lib::af_inet) {
    fail(EAFNOSUPPORT);
    return false;
  }
  std::memset(host, 0, sizeof *host);
  host->sin_family = AF_INET;
  host->sin_port = own.sin_port;
  host->sin_addr.s_addr = own.sin_addr.s_addr;
  return true;
}

// Writes the library form of a host address into name (room bytes) and
// returns the length written; 0 when the host gave no IPv4 address.
socklen_t library_address(const ::sockaddr_storage& from, ::socklen_t from_len, void* name,
                          socklen_t room) {
  if (from.ss_family != AF_INET || from_len < sizeof(::sockaddr_in)) return 0;
  ::sockaddr_in host;
  std::memcpy(&host, &from, sizeof host);
  sockaddr_in own{};
  own.sin_len = sizeof own;
  own.sin_family = lib::af_inet;
  own.sin_port = host.sin_port;
  own.sin_addr.s_addr = host.sin_addr.s_addr;
  socklen_t length = room < sizeof own ? room : sizeof own;
  std::memcpy(name, &own, length);
  return length;
}

// --- Waiting ----------------------------------------------------------------

// The host's wait, on the sockets' host descriptors fds[0] to fds[count - 1]
// and, when signals are wanted, the task's wake descriptor after them (fds
// has room for it). A host signal (the user's Ctrl-C among them) cuts the
// host's wait short; it then goes on for the time that is left, unless it
// raised a wanted signal. Returns the ready sockets' count, 0 at the time-out
// or when wanted signals came (taken into *received), -1 on failure.
int host_wait(::pollfd* fds, ::nfds_t count, const timeval* timeout, ULONG wanted,
              ULONG* received) {
  const bool limited = timeout != nullptr;
  std::int64_t deadline = 0;
  if (limited)
    deadline = host_ns::read(CLOCK_MONOTONIC) +
               static_cast<std::int64_t>(timeout->tv_secs) * machine::NS_PER_SEC +
               static_cast<std::int64_t>(timeout->tv_micro) * 1000;
  ::nfds_t watched = count;
  if (wanted != 0) fds[watched++] = {task::wake_fd(), POLLIN, 0};
  for (;;) {
    if (wanted != 0) {
      task::drain_wake();  // before looking, so that no raise goes unnoticed
      *received = task::take(wanted);
    }
    // Signals that came already end the wait after one look at the sockets.
    const bool signalled = *received != 0;
    ::timespec left{};
    if (limited && !signalled) {
      std::int64_t ns = deadline - host_ns::read(CLOCK_MONOTONIC);
      left = host_ns::to_timespec(ns < 0 ? 0 : ns);
    }
    const int found = ::ppoll(fds, watched, (limited || signalled) ? &left : nullptr, nullptr);
    if (found < 0 && errno != EINTR) {
      task::raise(*received);  // not lost: the caller's next wait sees them
      *received = 0;
      return -1;
    }
    const bool woken = found > 0 && wanted != 0 && fds[count].revents != 0;
    const int ready = found < 0 ? 0 : found - (woken ? 1 : 0);
    if (ready > 0 || signalled || found == 0) return ready;  // ready, signalled or timed out
    // Woken by a host signal or by a raise: a wanted signal is taken above.
  }
}

bool in_set(const fd_set* set, LONG fd) { return set != nullptr && fdset_has(fd, set); }

void mark(fd_set* set, LONG fd, bool ready, LONG* count) {
  if (set == nullptr || !ready) return;
  fdset_add(fd, set);
  ++*count;
}

}  // namespace

// --- Sockets ----------------------------------------------------------------

static LONG host_socket(LONG domain, LONG type, LONG protocol) {
  if (domain != lib::af_inet) return fail(EAFNOSUPPORT);
  int host_type;
  if (type == aros::SOCK_DGRAM)
    host_type = ::SOCK_DGRAM;
  else if (type == aros::SOCK_STREAM)
    host_type = ::SOCK_STREAM;
  else
    return fail(EPROTONOSUPPORT);
  LONG s = free_slot();
  if (s < 0) return fail(EMFILE);
  int fd = ::socket(AF_INET, host_type | SOCK_CLOEXEC, protocol);
  if (fd < 0) return fail_host();
  slots[s] = {true, fd};
  return s;
}

static LONG host_close_socket(LONG s) {
  int fd = host_fd(s);
  if (fd < 0) return -1;
  slots[s] = {false, -1};
  return ::close(fd) == 0 ? 0 : fail_host();
}

static LONG host_sendto(LONG s, const void* msg, LONG len, LONG flags, const sockaddr* to,
                        socklen_t tolen) {
  int fd = host_fd(s);
  if (fd < 0) return -1;
  if (len < 0) return fail(EINVAL);
  ::sockaddr_in dest;
  if (to != nullptr && !host_address(to, tolen, &dest)) return -1;
  ::ssize_t sent = ::sendto(fd, msg, static_cast<std::size_t>(len), host_flags(flags) | MSG_NOSIGNAL,
                            to != nullptr ? reinterpret_cast<::sockaddr*>(&dest) : nullptr,
                            to != nullptr ? sizeof dest : 0);
  return sent < 0 ? fail_host() : static_cast<LONG>(sent);
}

static LONG host_recvmsg(LONG s, msghdr* msg, LONG flags) {
  constexpr LONG max_vectors = 64;
  int fd = host_fd(s);
  if (fd < 0) return -1;
  if (msg == nullptr || msg->msg_iovlen < 0 || msg->msg_iovlen > max_vectors ||
      (msg->msg_iovlen > 0 && msg->msg_iov == nullptr))
    return fail(EINVAL);

  ::iovec vectors[max_vectors];
  for (LONG i = 0; i < msg->msg_iovlen; i++)
    vectors[i] = {msg->msg_iov[i].iov_base, msg->msg_iov[i].iov_len};
  ::sockaddr_storage from{};
  // Room for what the host delivers: its headers are larger than the
  // library's, and what does not fit the caller's buffer is cut below.
  alignas(::cmsghdr) unsigned char control[4096];
  const bool want_control = msg->msg_control != nullptr && msg->msg_controllen > 0;

  ::msghdr host{};
  host.msg_name = msg->msg_name != nullptr ? &from : nullptr;
  host.msg_namelen = msg->msg_name != nullptr ? sizeof from : 0;
  host.msg_iov = vectors;
  host.msg_iovlen = static_cast<std::size_t>(msg->msg_iovlen);
  host.msg_control = want_control ? control : nullptr;
  host.msg_controllen = want_control ? sizeof control : 0;
  ::ssize_t received = ::recvmsg(fd, &host, host_flags(flags));
  if (received < 0) return fail_host();

  LONG out_flags = library_flags(host.msg_flags);
  if (msg->msg_name != nullptr)
    msg->msg_namelen = library_address(from, host.msg_namelen, msg->msg_name, msg->msg_namelen);
  if (want_control) {
    control_writer writer(msg->msg_control, msg->msg_controllen);
    copy_control(&host, &writer);
    msg->msg_controllen = writer.used();
    if (writer.truncated()) out_flags |= aros::MSG_CTRUNC;
  } else {
    msg->msg_controllen = 0;
  }
  msg->msg_flags = out_flags;
  return static_cast<LONG>(received);
}

void control_writer::add(LONG level, LONG type, const void* data, ULONG len) {
  const ULONG header = sizeof(cmsghdr);
  if (truncated_ || len > cap_ - used_ || header > cap_ - used_ - len) {
    truncated_ = true;
    return;
  }
  const cmsghdr head{header + len, level, type};
  std::memcpy(buf_ + used_, &head, header);
  if (len > 0) std::memcpy(buf_ + used_ + header, data, len);
  const ULONG space = (header + len + CMSG_ALIGNMENT - 1) / CMSG_ALIGNMENT * CMSG_ALIGNMENT;
  const ULONG padded = space < cap_ - used_ ? space : cap_ - used_;
  std::memset(buf_ + used_ + header + len, 0, padded - header - len);
  used_ += padded;
}

// --- Readiness waiting ----------------------------------------------------------

static LONG host_wait_select(LONG nfds, fd_set* readfds, fd_set* writefds, fd_set* exceptfds,
                             timeval* timeout, ULONG* sigmask) {
  if (nfds < 0 || nfds > FDSET_SIZE) return fail(EINVAL);
  const ULONG wanted = sigmask != nullptr ? *sigmask : 0;

  ::pollfd fds[FDSET_SIZE + 1];  // and the task's wake descriptor
  LONG numbers[FDSET_SIZE];
  ::nfds_t count = 0;
  for (LONG s = 0; s < nfds; s++) {
    short events = static_cast<short>((in_set(readfds, s) ? POLLIN : 0) |
                                      (in_set(writefds, s) ? POLLOUT : 0) |
                                      (in_set(exceptfds, s) ? POLLPRI : 0));
    if (events == 0) continue;
    int fd = host_fd(s);
    if (fd < 0) return -1;
    fds[count] = {fd, events, 0};
    numbers[count++] = s;
  }
  ULONG received = 0;
  if (host_wait(fds, count, timeout, wanted, &received) < 0) return fail_host();

  for (fd_set* set : {readfds, writefds, exceptfds})
    if (set != nullptr) fdset_clear(set);
  LONG ready = 0;
  for (::nfds_t i = 0; i < count; i++) {
    const short asked = fds[i].events, found = fds[i].revents;
    mark(readfds, numbers[i], (asked & POLLIN) && (found & (POLLIN | POLLHUP | POLLERR)), &ready);
    mark(writefds, numbers[i], (asked & POLLOUT) && (found & (POLLOUT | POLLERR)), &ready);
    mark(exceptfds, numbers[i], (asked & POLLPRI) && (found & POLLPRI), &ready);
  }
  if (sigmask != nullptr) *sigmask = received;
  return ready;
}

// --- The operations, through the table another network may replace -----------

constexpr socket_ops host_socket_ops = {host_socket, host_close_socket, host_sendto, host_recvmsg,
                                        host_wait_select};
socket_ops socket_backend = host_socket_ops;

LONG socket(LONG domain, LONG type, LONG protocol) {
  return socket_backend.socket(domain, type, protocol);
}

LONG CloseSocket(LONG s) { return socket_backend.CloseSocket(s); }

LONG sendto(LONG s, const void* msg, LONG len, LONG flags, const sockaddr* to, socklen_t tolen) {
  return socket_backend.sendto(s, msg, len, flags, to, tolen);
}

LONG bind(LONG s, const sockaddr* name, socklen_t namelen) {
  int fd = host_fd(s);
  if (fd < 0) return -1;
  ::sockaddr_in host;
  if (name == nullptr) return fail(EINVAL);
  if (!host_address(name, namelen, &host)) return -1;
  return ::bind(fd, reinterpret_cast<::sockaddr*>(&host), sizeof host) == 0 ? 0 : fail_host();
}

LONG getsockname(LONG s, sockaddr* name, socklen_t* namelen) {
  int fd = host_fd(s);
  if (fd < 0) return -1;
  if (name == nullptr || namelen == nullptr) return fail(EINVAL);
  ::sockaddr_storage host{};
  ::socklen_t host_len = sizeof host;
  if (::getsockname(fd, reinterpret_cast<::sockaddr*>(&host), &host_len) != 0) return fail_host();
  *namelen = library_address(host, host_len, name, *namelen);
  return 0;
}

LONG recvmsg(LONG s, msghdr* msg, LONG flags) { return socket_backend.recvmsg(s, msg, flags); }

LONG WaitSelect(LONG nfds, fd_set* readfds, fd_set* writefds, fd_set* exceptfds,
                timeval* timeout, ULONG* sigmask) {
  return socket_backend.WaitSelect(nfds, readfds, writefds, exceptfds, timeout, sigmask);
}

}  // namespace aros
