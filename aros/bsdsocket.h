// bsdsocket.library: IPv4 sockets, readiness waiting and host and service
// look-ups, in the socket library's own layouts and numbers. Failures are
// reported through the error-number variable that the program names with
// SocketBaseTagList; the numbers are those of the C library the program uses,
// so that its strerror gives their text.
#pragma once

#include "aros/exec.h"
#include "aros/timer.h"

namespace aros {

// --- Library settings ---------------------------------------------------------
// SocketBaseTagList tags: a code, shifted, with a bit for "set" and a bit for
// "by reference".
constexpr ULONG SBTF_REF = 0x8000;
constexpr ULONG SBTB_CODE = 1;
constexpr ULONG SBTS_CODE = 0x3FFF;
constexpr ULONG SBTM_GETTAG(ULONG code) { return TAG_USER | ((code & SBTS_CODE) << SBTB_CODE); }
constexpr ULONG SBTM_SETTAG(ULONG code) { return SBTM_GETTAG(code) | 1; }
// Get: ti_Data points to an IPTR that receives the value.
constexpr ULONG SBTM_GETREF(ULONG code) { return SBTM_GETTAG(code) | SBTF_REF; }
// Set: ti_Data is the value.
constexpr ULONG SBTM_SETVAL(ULONG code) { return SBTM_SETTAG(code); }

constexpr ULONG SBTC_ERRNOLONGPTR = 24;   // address of the LONG error number
constexpr ULONG SBTC_HERRNOLONGPTR = 25;  // address of the LONG host-lookup error number

// Applies the tags in order. Returns 0 when every tag was understood, otherwise
// the 1-based index of the first tag that was not (and applies none after it).
ULONG SocketBaseTagList(const TagItem* tags);

// Host-lookup error numbers.
constexpr LONG HOST_NOT_FOUND = 1;
constexpr LONG TRY_AGAIN = 2;
constexpr LONG NO_RECOVERY = 3;
constexpr LONG NO_DATA = 4;

// --- Addresses --------------------------------------------------------------------
using socklen_t = ULONG;
using sa_family_t = UBYTE;
using in_port_t = UWORD;
using in_addr_t = ULONG;

constexpr int AF_UNSPEC = 0;
constexpr int AF_INET = 2;
constexpr int AF_INET6 = 28;
constexpr int SOCK_STREAM = 1;
constexpr int SOCK_DGRAM = 2;

// Every socket address starts with its length byte and its family byte.
struct sockaddr {
  UBYTE sa_len;
  sa_family_t sa_family;
  char sa_data[14];
};

struct in_addr {
  in_addr_t s_addr;  // network byte order
};

struct sockaddr_in {
  UBYTE sin_len;
  sa_family_t sin_family;
  in_port_t sin_port;  // network byte order
  in_addr sin_addr;
  char sin_zero[8];
};

static_assert(sizeof(sockaddr) == 16, "generic socket address is 16 bytes");
static_assert(sizeof(sockaddr_in) == 16, "IPv4 socket address is 16 bytes");

}  // namespace aros
