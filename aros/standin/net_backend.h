// The stand-in's replaceable tables: the socket library's datagram sockets
// and its host and service look-ups pass through them, so that a program or
// a test can put another network or resolver in place of the host's at run
// time. Both have one shape: the host's own functions (host_*), and the
// table the library calls through (*_backend), which starts as a copy of
// them. Whoever replaces a table puts the original back when done.
//
//   table            installed by                        when
//   socket_backend   veltor-sim: the simulated network   before it opens its
//                    (aros::sim::ops())                  socket, for the run
//                    tests: a fake operation             for one test
//   lookup_backend   tests: table-driven resolvers       for one test
//
// Tests replace them with tests/support/scoped.h, which puts the original
// back in its destructor.
//
// What every replacement owes its callers: each operation takes the
// arguments, and gives the results, of the library call of the same name in
// aros/bsdsocket.h, and the library adds nothing: -1 (null for a look-up) on
// failure, with the error number set through aros/standin/socket_errno.h
// (set_errno; set_herrno for a host look-up that finds nothing); descriptors
// in the library's numbering, 0 to 63, valid only in the table that made
// them; addresses in the library's layout, network byte order; a look-up's
// answer in storage of its own that stays valid until the next look-up of
// its kind. WaitSelect waits on the table's own descriptors and on the
// task's signals in *sigmask. bind and getsockname bypass the table: they
// serve the host's sockets of tests that answer the client.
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

// Replace the socket operations before the first socket is opened, and
// never while one is open.
extern const socket_ops host_socket_ops;
extern socket_ops socket_backend;

struct lookup_ops {
  hostent* (*host_by_name)(const char* name);
  hostent* (*host_by_addr)(const void* addr, LONG len, LONG type);
  servent* (*service_by_name)(const char* name, const char* proto);
  servent* (*service_by_port)(LONG port, const char* proto);
};

extern const lookup_ops host_lookup_ops;
extern lookup_ops lookup_backend;  // what gethostbyname and the others call

}  // namespace aros
