// getaddrinfo and getnameinfo for IPv4, on top of the socket library's host
// and service look-ups.
#pragma once

#include <cstddef>

#include "aros/bsdsocket.h"

namespace veltor {

struct addrinfo {
  int ai_flags;
  int ai_family;
  int ai_socktype;
  int ai_protocol;
  aros::socklen_t ai_addrlen;
  char* ai_canonname;
  aros::sockaddr* ai_addr;
  addrinfo* ai_next;
};

constexpr int AI_CANONNAME = 0x04;
constexpr int AI_NUMERICHOST = 0x08;
constexpr int AI_NUMERICSERV = 0x10;
constexpr int AI_PASSIVE = 0x20;

constexpr int NI_DGRAM = 0x01;
constexpr int NI_NAMEREQD = 0x02;
constexpr int NI_NUMERICHOST = 0x08;
constexpr int NI_NUMERICSERV = 0x20;

enum {
  EAI_ADDRFAMILY = 1,
  EAI_AGAIN = 2,
  EAI_BADFLAGS = 3,
  EAI_FAIL = 4,
  EAI_FAMILY = 5,
  EAI_MEMORY = 6,
  EAI_NONAME = 7,
  EAI_OVERFLOW = 8,
  EAI_SERVICE = 9,
  EAI_SOCKTYPE = 10,
  EAI_SYSTEM = 11,
};

int getaddrinfo(const char* host, const char* service, const addrinfo* hints,
                addrinfo** result);
void freeaddrinfo(addrinfo* list);
int getnameinfo(const aros::sockaddr* address, aros::socklen_t length, char* host,
                std::size_t host_size, char* service, std::size_t service_size, int flags);
const char* gai_strerror(int code);
// True when a getaddrinfo that gave code, with err in errno, may succeed if
// tried again later: the resolver said to try again, or could not be reached
// or had no route to it (the network is not up yet). A name that does not
// exist, or any other failure, stays what it is.
bool gai_may_pass(int code, int err);

// The allocator of result lists: the standard one. Tests put one in its
// place that fails, to reach the out-of-memory paths.
extern void* (*gai_alloc)(std::size_t size);

}  // namespace veltor
