// Sockets on 127.0.0.1 for the network tests, made with the socket library.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

#include "aros/bsdsocket.h"

namespace veltor::testing {

inline aros::sockaddr_in loopback_address(aros::UWORD port) {
  aros::sockaddr_in a{};
  a.sin_len = sizeof a;
  a.sin_family = aros::AF_INET;
  a.sin_port = aros::port_to_net(port);
  const aros::UBYTE bytes[4] = {127, 0, 0, 1};
  std::memcpy(&a.sin_addr, bytes, sizeof bytes);
  return a;
}

inline const aros::sockaddr* as_sockaddr(const aros::sockaddr_in* a) {
  return reinterpret_cast<const aros::sockaddr*>(a);
}

// A datagram socket bound to 127.0.0.1 on a port the system picks; its
// address goes to *where.
inline aros::LONG bound_socket(aros::sockaddr_in* where) {
  aros::LONG s = aros::socket(aros::AF_INET, aros::SOCK_DGRAM, 0);
  EXPECT_GE(s, 0);
  aros::sockaddr_in any = loopback_address(0);
  EXPECT_EQ(aros::bind(s, as_sockaddr(&any), sizeof any), 0);
  aros::socklen_t len = sizeof *where;
  EXPECT_EQ(aros::getsockname(s, reinterpret_cast<aros::sockaddr*>(where), &len), 0);
  EXPECT_EQ(len, sizeof *where);
  return s;
}

inline bool readable_now(aros::LONG s) {
  aros::fd_set set;
  aros::fdset_clear(&set);
  aros::fdset_add(s, &set);
  aros::timeval zero{0, 0};
  return aros::WaitSelect(s + 1, &set, nullptr, nullptr, &zero, nullptr) == 1;
}

// Seconds of real time that a call takes.
template <typename Call>
double seconds_taken(Call call) {
  const auto start = std::chrono::steady_clock::now();
  call();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace veltor::testing
