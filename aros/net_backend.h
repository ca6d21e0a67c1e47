// The socket operations that carry datagrams, reached through one table so
// that a program can put another network in place of the host's at run time
// (veltor-sim's simulated servers). The table starts with the host's own.
#pragma once

#include "aros/bsdsocket.h"

namespace aros {

struct socket_ops {
  LONG (*socket)(LONG domain, LONG type, LONG protocol);
  LONG (*CloseSocket)(LONG s);
  LONG (*sendto)(LONG s, const void* msg, LONG len, LONG flags, const sockaddr* to,
                 socklen_t tolen);
  LONG (*recvmsg)(LONG s, msghdr* msg, LONG flags);
  LONG (*WaitSelect)(LONG nfds, fd_set* readfds, fd_set* writefds, fd_set* exceptfds,
                     timeval* timeout, ULONG* sigmask);
};

// The operations in use. Replace them before the first socket is opened, and
// never while one is open.
extern socket_ops socket_backend;

}  // namespace aros
