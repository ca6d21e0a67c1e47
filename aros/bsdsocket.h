// bsdsocket.library: IPv4 sockets, readiness waiting and host and service
// look-ups, in the socket library's own layouts and numbers. Failures are
// reported through the error-number variable that the program names with
// SocketBaseTagList; the numbers are those of the C library the program uses,
// so that its strerror gives their text.
#pragma once

#include <cstring>

#include "aros/exec.h"
#include "aros/timer.h"

namespace aros {

// The library as the program opened it: every call below goes through it.
extern Library* SocketBase;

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

// Port numbers and addresses in network byte order, whatever the host's order.
inline in_port_t port_to_net(UWORD port) {
  const UBYTE bytes[2] = {static_cast<UBYTE>(port >> 8), static_cast<UBYTE>(port)};
  in_port_t net;
  std::memcpy(&net, bytes, sizeof net);
  return net;
}
inline UWORD port_from_net(in_port_t net) {
  UBYTE bytes[2];
  std::memcpy(bytes, &net, sizeof bytes);
  return static_cast<UWORD>(bytes[0] << 8 | bytes[1]);
}

// --- Sockets ----------------------------------------------------------------------
// Descriptors are the library's own, 0 to 63. Every call returns -1 (or null)
// on failure, with the error number set.
LONG socket(LONG domain, LONG type, LONG protocol);
LONG CloseSocket(LONG s);
LONG sendto(LONG s, const void* msg, LONG len, LONG flags, const sockaddr* to, socklen_t tolen);
// The client never binds (the library picks its port at the first send);
// these serve programs and tests that answer it.
LONG bind(LONG s, const sockaddr* name, socklen_t namelen);
LONG getsockname(LONG s, sockaddr* name, socklen_t* namelen);

// Socket options. The one the client sets: the room of a socket's receive
// queue in bytes (a LONG), at the socket's own level (SOCKET_LEVEL). Both
// return 0, or -1 with the error number set (a stack may refuse a size).
constexpr LONG SOCKOPT_RCVBUF = 0x1002;
LONG setsockopt(LONG s, LONG level, LONG optname, const void* optval, socklen_t optlen);
LONG getsockopt(LONG s, LONG level, LONG optname, void* optval, socklen_t* optlen);

struct iovec {
  APTR iov_base;
  ULONG iov_len;
};

struct msghdr {
  APTR msg_name;  // sender's address, in the library's layout
  socklen_t msg_namelen;
  iovec* msg_iov;
  LONG msg_iovlen;
  APTR msg_control;  // control messages, see cmsghdr
  socklen_t msg_controllen;
  LONG msg_flags;
};

// Control messages follow one another, each starting at a multiple of 4
// bytes: this header (its length counts the header), then the data.
struct cmsghdr {
  socklen_t cmsg_len;
  LONG cmsg_level;
  LONG cmsg_type;
};
static_assert(sizeof(cmsghdr) == 12, "control message header is 12 bytes");
constexpr ULONG CMSG_ALIGNMENT = 4;
constexpr LONG SOCKET_LEVEL = 0xffff;  // level of the socket's own control messages

// Message flags.
constexpr LONG MSG_OOB = 0x1;
constexpr LONG MSG_PEEK = 0x2;
constexpr LONG MSG_DONTROUTE = 0x4;
constexpr LONG MSG_EOR = 0x8;
constexpr LONG MSG_TRUNC = 0x10;   // the datagram was longer than the buffers
constexpr LONG MSG_CTRUNC = 0x20;  // the control messages did not all fit
constexpr LONG MSG_WAITALL = 0x40;
constexpr LONG MSG_DONTWAIT = 0x80;

// Returns the byte count, or -1.
LONG recvmsg(LONG s, msghdr* msg, LONG flags);

// --- Readiness waiting --------------------------------------------------------
// A set of descriptors 0 to 63. The helpers are not named after the C
// library's macros, which are visible everywhere; they ignore descriptors
// outside the set's range.
constexpr int FDSET_SIZE = 64;
struct fd_set {
  ULONG fds_bits[FDSET_SIZE / 32];
};
inline bool fdset_in_range(int fd) { return fd >= 0 && fd < FDSET_SIZE; }
inline void fdset_clear(fd_set* set) { std::memset(set, 0, sizeof *set); }
inline void fdset_add(int fd, fd_set* set) {
  if (fdset_in_range(fd)) set->fds_bits[fd / 32] |= 1u << (fd % 32);
}
inline void fdset_remove(int fd, fd_set* set) {
  if (fdset_in_range(fd)) set->fds_bits[fd / 32] &= ~(1u << (fd % 32));
}
inline bool fdset_has(int fd, const fd_set* set) {
  return fdset_in_range(fd) && (set->fds_bits[fd / 32] >> (fd % 32) & 1u) != 0;
}

// Waits until a descriptor of the first nfds in the sets (each may be null)
// is ready, the time-out (null: none) has passed, or, with a sigmask, one of
// the task's signals in *sigmask is raised (or was already). Returns the
// number of ready descriptors, counted once per set, and cuts the sets to
// them: 0 at the time-out, and when only signals ended the wait; -1 on
// failure. With a sigmask, the signals of *sigmask that came are taken from
// the task and left in *sigmask (0 when none came). A wait interrupted by a
// host signal that raised none of them goes on for the time that is left.
LONG WaitSelect(LONG nfds, fd_set* readfds, fd_set* writefds, fd_set* exceptfds,
                timeval* timeout, ULONG* sigmask);

// --- Host and service look-ups ---------------------------------------------------
// The results are the library's own storage, valid until the next look-up of
// the same kind. Addresses and ports are in network byte order.
struct hostent {
  char* h_name;        // official name
  char** h_aliases;    // ends with null
  LONG h_addrtype;     // AF_INET
  LONG h_length;       // 4
  char** h_addr_list;  // the addresses, each h_length bytes; ends with null
};

struct servent {
  char* s_name;
  char** s_aliases;  // ends with null
  LONG s_port;       // an in_port_t (network byte order), widened
  char* s_proto;
};

// A dotted-quad text as an address; 0xffffffff when the text is none.
in_addr_t inet_addr(const char* cp);
// The dotted-quad text of an address, in the library's storage.
char* Inet_NtoA(in_addr_t in);
// Null when nothing is found, with the host-lookup error number set.
hostent* gethostbyname(const char* name);
hostent* gethostbyaddr(const void* addr, LONG len, LONG type);
// Null when nothing is found.
servent* getservbyname(const char* name, const char* proto);
servent* getservbyport(LONG port, const char* proto);  // port: as in s_port

}  // namespace aros
