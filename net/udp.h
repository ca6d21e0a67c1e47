// The one UDP socket: send a datagram, and receive one under a time limit with
// the local time at which it was seen ready.
#pragma once

#include <cstddef>
#include <cstdint>

#include "aros/bsdsocket.h"
#include "time/time_stuff.h"

namespace veltor {

constexpr std::uint32_t UDP_SOCKET_MAGIC = 0x302a563f;

// The socket of the exchange under way. Every request leaves from a socket
// of its own (Udp_Renew), so that a reply must find the port the system chose
// for that one request, and late replies go with the socket they came to.
struct udp_socket {
  std::uint32_t magic;
  int fd;
  bool sent;        // a datagram has left from fd
  int previous_fd;  // the socket fd replaced, held until fd has its port; -1: none
};

// UdpTimedRx's results besides a byte count, 0 (nothing came within the
// limit) and -1 (the receive failed). A datagram longer than the buffer, and
// one of no bytes at all, are the sender's doing, not a failure of the
// receive: the caller drops them and goes on.
constexpr int UDP_RX_TOO_LONG = -2;
constexpr int UDP_RX_EMPTY = -3;

udp_socket* UdpTimedSocket(ocx* o);
void UDP_Socket_Destroy(udp_socket* usc);
// Readies usc for a request: a socket from which nothing has been sent is
// kept (the run's first, opened at start-up), any other is replaced by a new
// one whose port the system chooses. The system chooses it at the new
// socket's first send, so the old one is held open until then (Udp_Send
// closes it): the two never share a port. False, with the old socket kept
// and errno set, when no new one could be opened.
bool Udp_Renew(ocx* o, udp_socket* usc);
long Udp_Send(ocx* o, udp_socket* usc, const void* ss, aros::socklen_t sl, const void* buf,
              std::size_t len);
// Waits up to tmo seconds for a datagram and receives it, with its sender and
// the time it was seen. The user's break during the wait ends the program.
// A quiet receive writes nothing on the debug channel.
int UdpTimedRx(ocx* o, udp_socket* usc, int af, void* ss, aros::socklen_t* sl, timestamp* ts,
               void* buf, std::size_t len, double tmo, bool quiet = false);

// Part of UdpTimedSocket, visible for its tests: gives the receive queue of
// socket fd room for at least 64 KiB where the stack allows, never less.
void udp_widen_queue(aros::LONG fd);
// Parts of UdpTimedRx, visible for their tests.
// The wait in milliseconds for a limit of tmo seconds: -1 (none) for 0.0.
int udp_timeout_ms(double tmo);
// Writes the control messages of a receive to the debug channel.
void udp_dump_control(ocx* o, const void* control, std::size_t len);

}  // namespace veltor
