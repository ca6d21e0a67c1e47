// The UDP socket of the client: unbound, IPv4, renewed for every request. A
// receive waits a bounded time and takes the local time as soon as the
// socket is readable, before the datagram is read. The wait also watches for
// the user's break, so that a break ends the program even while datagrams
// keep the socket busy.
#include "net/udp.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "diag/check.h"
#include "diag/ocx_stdio.h"
#include "diag/user_break.h"
#include "driver/mem.h"
#include "net/apoll.h"

namespace veltor {
namespace {

constexpr aros::socklen_t UDP_NAME_ROOM = 128;
constexpr std::size_t UDP_CONTROL_ROOM = 1024;

// A socket whose receive queue is small loses a server's reply behind a
// burst of other datagrams. A queue smaller than this is asked for this
// room, a larger one is left alone (AROS's TCP/IP stack starts at 260 KiB,
// Linux at 208 KiB); a stack that refuses keeps its own, and the run goes on.
constexpr aros::LONG UDP_RECEIVE_ROOM = 65536;  // bytes

aros::ULONG udp_align(aros::ULONG len) {
  return (len + aros::CMSG_ALIGNMENT - 1) / aros::CMSG_ALIGNMENT * aros::CMSG_ALIGNMENT;
}

// Closes the socket a renewal replaced, once the new one has its port.
void udp_close_previous(udp_socket* usc) {
  if (usc->previous_fd < 0) return;
  aros::CloseSocket(usc->previous_fd);
  usc->previous_fd = -1;
}

}  // namespace

void udp_widen_queue(aros::LONG fd) {
  aros::LONG room = 0;
  aros::socklen_t len = sizeof room;
  if (aros::getsockopt(fd, aros::SOCKET_LEVEL, aros::SOCKOPT_RCVBUF, &room, &len) == 0 &&
      room >= UDP_RECEIVE_ROOM)
    return;
  aros::setsockopt(fd, aros::SOCKET_LEVEL, aros::SOCKOPT_RCVBUF, &UDP_RECEIVE_ROOM,
                   sizeof UDP_RECEIVE_ROOM);
}

udp_socket* UdpTimedSocket(ocx* o) {
  udp_socket* usc;
  ALLOC_RECORD(usc, UDP_SOCKET_MAGIC);
  usc->fd = aros::socket(aros::AF_INET, aros::SOCK_DGRAM, 0);
  if (usc->fd < 0) Fail(o, 1, "socket failed");
  udp_widen_queue(usc->fd);
  usc->previous_fd = -1;
  return usc;
}

bool Udp_Renew(ocx*, udp_socket* usc) {
  CHECK_OBJ(usc, UDP_SOCKET_MAGIC);
  if (!usc->sent) return true;
  aros::LONG fd = aros::socket(aros::AF_INET, aros::SOCK_DGRAM, 0);
  if (fd < 0) return false;
  udp_widen_queue(fd);
  udp_close_previous(usc);
  usc->previous_fd = usc->fd;
  usc->fd = fd;
  usc->sent = false;
  return true;
}

void UDP_Socket_Destroy(udp_socket* usc) {
  CHECK_OBJ(usc, UDP_SOCKET_MAGIC);
  udp_close_previous(usc);
  aros::CloseSocket(usc->fd);
  FREE_RECORD(usc);
}

long Udp_Send(ocx* o, udp_socket* usc, const void* ss, aros::socklen_t sl, const void* buf,
              std::size_t len) {
  (void)o;
  CHECK_OBJ(usc, UDP_SOCKET_MAGIC);
  CHECK(ss != nullptr);
  CHECK(sl != 0);
  CHECK(buf != nullptr);
  CHECK(len != 0);
  CHECK(len <= INT32_MAX);  // the socket library counts in LONGs
  if (static_cast<const aros::sockaddr*>(ss)->sa_family != aros::AF_INET)
    INTERNAL_ERROR("Wrong AF_");
  usc->sent = true;
  long sent = aros::sendto(usc->fd, buf, static_cast<aros::LONG>(len), 0,
                           static_cast<const aros::sockaddr*>(ss), sl);
  udp_close_previous(usc);  // fd has its port now, or never will
  return sent;
}

int udp_timeout_ms(double tmo) {
  if (tmo == 0.0) return -1;
  double ms = std::round(tmo * 1000.0);  // halves away from zero
  if (!(ms > 0.0)) return 0;             // negative (or not a number): look once
  if (ms >= INT_MAX) return INT_MAX;
  return static_cast<int>(ms);
}

void udp_dump_control(ocx* o, const void* control, std::size_t len) {
  const auto* bytes = static_cast<const unsigned char*>(control);
  const std::size_t header = sizeof(aros::cmsghdr);
  std::size_t at = 0;
  while (at + header <= len) {
    aros::cmsghdr c;
    std::memcpy(&c, bytes + at, header);
    // A message that is shorter than its header, or that runs past the data
    // received, ends the walk: nothing beyond can be trusted.
    if (c.cmsg_len < header || c.cmsg_len > len - at) break;
    Put(o, OCX_DEBUG, "RX-msg: %d %d %u ", static_cast<int>(c.cmsg_level),
        static_cast<int>(c.cmsg_type), static_cast<unsigned>(c.cmsg_len));
    PutHex(o, OCX_DEBUG, bytes + at + header, static_cast<int>(c.cmsg_len - header));
    Put(o, OCX_DEBUG, "\n");
    at += udp_align(c.cmsg_len);
  }
}

int UdpTimedRx(ocx* o, udp_socket* usc, int af, void* ss, aros::socklen_t* sl, timestamp* ts,
               void* buf, std::size_t len, double tmo, bool quiet) {
  CHECK_OBJ(usc, UDP_SOCKET_MAGIC);
  CHECK(ss != nullptr);
  CHECK(sl != nullptr);
  CHECK(ts != nullptr);
  CHECK(buf != nullptr);
  CHECK(len >= 1);
  if (af != aros::AF_INET) INTERNAL_ERROR("Wrong family in UdpTimedRx");

  pollfd entry{usc->fd, POLLIN, 0};
  aros::ULONG signals = aros::SIGBREAKF_CTRL_C;
  int ready = poll(&entry, 1, udp_timeout_ms(tmo), &signals);
  if (ready < 0) Fail(o, 1, "poll failed\n");
  if (signals & aros::SIGBREAKF_CTRL_C) Break_Exit();
  if (ready == 0) return 0;

  // The moment the datagram was seen: its receive time.
  TB_Now(ts);

  unsigned char control[UDP_CONTROL_ROOM] = {};
  aros::iovec data{buf, static_cast<aros::ULONG>(len)};
  aros::msghdr msg{};
  msg.msg_name = ss;
  msg.msg_namelen = UDP_NAME_ROOM;
  msg.msg_iov = &data;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  aros::LONG received = aros::recvmsg(usc->fd, &msg, 0);
  if (received < 0) return received;

  *sl = msg.msg_namelen;
  if (msg.msg_flags != 0) {
    if (!quiet) Put(o, OCX_DEBUG, "msg_flags = 0x%x", static_cast<unsigned>(msg.msg_flags));
    return (msg.msg_flags & aros::MSG_TRUNC) ? UDP_RX_TOO_LONG : -1;
  }
  if (msg.msg_controllen != 0 && !quiet) udp_dump_control(o, control, msg.msg_controllen);
  return received == 0 ? UDP_RX_EMPTY : received;
}

}  // namespace veltor
