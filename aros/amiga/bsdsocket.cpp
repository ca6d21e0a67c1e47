// bsdsocket.library on AROS: the TCP/IP stack's socket library, reached
// through the base the program opened into SocketBase. The interface's
// records and numbers are the library's own, which the checks below prove.
#include "aros/bsdsocket.h"

namespace aros {
// Stays null until the program stores an opened base here, and no call below tests it, so that
// must come before the first socket call. The macro further down reads this variable anew at each
// call, so a changed base takes effect from the next call on.
Library* SocketBase;
}

namespace ours {
// These values are captured before AROS's headers come in. Once a header defines AF_INET as a
// macro, aros::AF_INET would expand to a bare number after the colons and no longer compile.
constexpr aros::ULONG errno_ptr = aros::SBTC_ERRNOLONGPTR;
constexpr aros::ULONG herrno_ptr = aros::SBTC_HERRNOLONGPTR;
// Code 25 shifted left by one is 0x32, and with the reference bit 0x8000 the tag becomes TAG_USER
// | 0x8032.
constexpr aros::ULONG getref_herrno = aros::SBTM_GETREF(aros::SBTC_HERRNOLONGPTR);
// Code 24 shifted left by one is 0x30, and with the set bit the tag becomes TAG_USER | 0x31.
constexpr aros::ULONG setval_errno = aros::SBTM_SETVAL(aros::SBTC_ERRNOLONGPTR);
constexpr aros::ULONG tag_end = aros::TAG_END;
constexpr int af_inet = aros::AF_INET;
constexpr int sock_dgram = aros::SOCK_DGRAM;
constexpr aros::LONG msg_trunc = aros::MSG_TRUNC;
constexpr aros::LONG msg_ctrunc = aros::MSG_CTRUNC;
// The check below compares these by position, so a number added or moved here needs the same
// change there.
constexpr aros::LONG lookup_errors[] = {aros::HOST_NOT_FOUND, aros::TRY_AGAIN, aros::NO_RECOVERY,
                                        aros::NO_DATA};
constexpr int fdset_size = aros::FDSET_SIZE;
constexpr aros::LONG socket_level = aros::SOCKET_LEVEL;
constexpr aros::LONG sockopt_rcvbuf = aros::SOCKOPT_RCVBUF;
}  // namespace ours

#include <bsdsocket/socketbasetags.h>
#include <netdb.h>
#include <netinet/in.h>
#include <proto/bsdsocket.h>
#include <sys/socket.h>
#include <utility/tagitem.h>

// AROS's calls find the library through this name, at the place of each call.
#define SocketBase (reinterpret_cast<struct Library*>(aros::SocketBase))

#include "aros/amiga/layout.h"

static_assert(ours::errno_ptr == SBTC_ERRNOLONGPTR && ours::herrno_ptr == SBTC_HERRNOLONGPTR);
// One get and one set together exercise the shift, the set bit and the reference bit of the tag
// macros.
static_assert(ours::getref_herrno == SBTM_GETREF(SBTC_HERRNOLONGPTR) &&
              ours::setval_errno == SBTM_SETVAL(SBTC_ERRNOLONGPTR));
static_assert(ours::tag_end == TAG_END);
static_assert(ours::af_inet == AF_INET && ours::sock_dgram == SOCK_DGRAM);
static_assert(ours::msg_trunc == MSG_TRUNC && ours::msg_ctrunc == MSG_CTRUNC);
static_assert(ours::lookup_errors[0] == HOST_NOT_FOUND && ours::lookup_errors[1] == TRY_AGAIN &&
              ours::lookup_errors[2] == NO_RECOVERY && ours::lookup_errors[3] == NO_DATA);
// With equal capacity here and equal size below, WaitSelect can work directly on the caller's
// sets.
static_assert(ours::fdset_size == FD_SETSIZE);
static_assert(ours::socket_level == SOL_SOCKET && ours::sockopt_rcvbuf == SO_RCVBUF);

// Tags are passed as an array, so the size matters as the step from one tag to the next, besides
// the offsets of the fields.
SAME_SIZE(TagItem);
SAME_FIELD(TagItem, ti_Tag);
SAME_FIELD(TagItem, ti_Data);
SAME_SIZE(sockaddr);
SAME_FIELD(sockaddr, sa_len);
SAME_FIELD(sockaddr, sa_family);
SAME_FIELD(sockaddr, sa_data);
// An IPv4 address travels through a sockaddr pointer, so both records have to agree with AROS's.
// The filler sin_zero is covered by the size alone.
SAME_SIZE(sockaddr_in);
SAME_FIELD(sockaddr_in, sin_len);
SAME_FIELD(sockaddr_in, sin_family);
SAME_FIELD(sockaddr_in, sin_port);
SAME_FIELD(sockaddr_in, sin_addr);
// msg_iov points to an array of these, so a different size would misplace every buffer after the
// first.
SAME_SIZE(iovec);
SAME_FIELD(iovec, iov_base);
SAME_FIELD(iovec, iov_len);
// recvmsg both reads this record and writes results such as msg_flags back into it, so every field
// is compared.
SAME_SIZE(msghdr);
SAME_FIELD(msghdr, msg_name);
SAME_FIELD(msghdr, msg_namelen);
SAME_FIELD(msghdr, msg_iov);
SAME_FIELD(msghdr, msg_iovlen);
SAME_FIELD(msghdr, msg_control);
SAME_FIELD(msghdr, msg_controllen);
SAME_FIELD(msghdr, msg_flags);
// This header is never an argument of its own: the library writes it into the buffer behind
// msg_control, where the caller reads it in the interface's layout.
SAME_SIZE(cmsghdr);
SAME_FIELD(cmsghdr, cmsg_len);
SAME_FIELD(cmsghdr, cmsg_level);
SAME_FIELD(cmsghdr, cmsg_type);
SAME_SIZE(fd_set);
// hostent and servent go the other way: the library fills its own record and the program reads it
// through the interface's type.
SAME_SIZE(hostent);
SAME_FIELD(hostent, h_name);
SAME_FIELD(hostent, h_aliases);
SAME_FIELD(hostent, h_addrtype);
SAME_FIELD(hostent, h_length);
SAME_FIELD(hostent, h_addr_list);
SAME_SIZE(servent);
SAME_FIELD(servent, s_name);
SAME_FIELD(servent, s_aliases);
SAME_FIELD(servent, s_port);
SAME_FIELD(servent, s_proto);

// AROS's own calls, outside namespace aros (see aros/amiga/exec.cpp).
namespace {

// The caller names the target type and the source type is deduced. The cast converts nothing and
// keeps null as null, so it is valid only for records whose layout has been checked. It cannot
// drop const, which is why a const source needs a const target.
template <typename Real, typename Ours>
Real* real(Ours* p) {
  return reinterpret_cast<Real*>(p);
}

// The const is dropped only to fit the call's parameter. The interface's two tag forms leave the
// tag itself alone: a get stores through the pointer in ti_Data, and a set only reads ti_Data.
ULONG socket_base_tag_list(const aros::TagItem* tags) {
  return SocketBaseTagList(real<::TagItem>(const_cast<aros::TagItem*>(tags)));
}
LONG open_socket(LONG domain, LONG type, LONG protocol) { return socket(domain, type, protocol); }
LONG close_socket(LONG s) { return CloseSocket(s); }
LONG send_to(LONG s, const void* msg, LONG len, LONG flags, const aros::sockaddr* to,
             aros::socklen_t tolen) {
  return sendto(s, msg, len, flags, real<const ::sockaddr>(to), tolen);
}
LONG bind_socket(LONG s, const aros::sockaddr* name, aros::socklen_t namelen) {
  return bind(s, real<const ::sockaddr>(name), namelen);
}
// namelen goes in as the room at name and comes back as the address's length, so the caller's own
// variable is passed and must be set beforehand.
LONG get_sock_name(LONG s, aros::sockaddr* name, aros::socklen_t* namelen) {
  return getsockname(s, real<::sockaddr>(name), real<::socklen_t>(namelen));
}
LONG set_option(LONG s, LONG level, LONG optname, const void* optval, aros::socklen_t optlen) {
  return setsockopt(s, level, optname, optval, optlen);
}
LONG get_option(LONG s, LONG level, LONG optname, void* optval, aros::socklen_t* optlen) {
  return getsockopt(s, level, optname, optval, real<::socklen_t>(optlen));
}
LONG receive_message(LONG s, aros::msghdr* msg, LONG flags) {
  return recvmsg(s, real<::msghdr>(msg), flags);
}
// The sets and sigmask are changed in place, so the caller has to fill them again before each
// wait. The layout of timeval is proved in aros/amiga/exec.cpp, not here.
LONG wait_select(LONG nfds, aros::fd_set* readfds, aros::fd_set* writefds, aros::fd_set* exceptfds,
                 aros::timeval* timeout, aros::ULONG* sigmask) {
  return WaitSelect(nfds, real<::fd_set>(readfds), real<::fd_set>(writefds),
                    real<::fd_set>(exceptfds), real<::timeval>(timeout), real<ULONG>(sigmask));
}
aros::in_addr_t inet_address(const char* cp) { return inet_addr(cp); }
// Takes the address as a plain number in network byte order, where the BSD inet_ntoa takes a
// struct in_addr.
char* dotted_quad(aros::in_addr_t in) { return Inet_NtoA(in); }
// Nothing is copied: the caller gets the library's own record, and has to copy what it wants to
// keep past the next host look-up. A null result passes through the cast as null.
aros::hostent* host_by_name(const char* name) {
  return real<aros::hostent>(gethostbyname(name));
}
aros::hostent* host_by_addr(const void* addr, LONG len, LONG type) {
  return real<aros::hostent>(gethostbyaddr(addr, len, type));
}
aros::servent* service_by_name(const char* name, const char* proto) {
  return real<aros::servent>(getservbyname(name, proto));
}
// The port is in network byte order. Port 123 is the bytes 00 7B, so a little-endian machine
// passes 0x7B00, or 31488, and a big-endian one 123.
aros::servent* service_by_port(LONG port, const char* proto) {
  return real<aros::servent>(getservbyport(port, proto));
}

}  // namespace

namespace aros {

// Each call comes in two halves, a helper above that speaks AROS's types and a definition here
// that speaks the interface's. A new call needs both, with its name in parentheses here.
ULONG(SocketBaseTagList)(const TagItem* tags) { return socket_base_tag_list(tags); }
LONG(socket)(LONG domain, LONG type, LONG protocol) { return open_socket(domain, type, protocol); }
// Descriptors belong to the socket library, not to the C library, so they are closed here and not
// with close.
LONG(CloseSocket)(LONG s) { return close_socket(s); }
LONG(sendto)(LONG s, const void* msg, LONG len, LONG flags, const sockaddr* to, socklen_t tolen) {
  return send_to(s, msg, len, flags, to, tolen);
}
LONG(bind)(LONG s, const sockaddr* name, socklen_t namelen) { return bind_socket(s, name, namelen); }
LONG(getsockname)(LONG s, sockaddr* name, socklen_t* namelen) {
  return get_sock_name(s, name, namelen);
}
LONG(setsockopt)(LONG s, LONG level, LONG optname, const void* optval, socklen_t optlen) {
  return set_option(s, level, optname, optval, optlen);
}
// As with getsockname, optlen must hold the room at optval before the call and holds the length
// used after it.
LONG(getsockopt)(LONG s, LONG level, LONG optname, void* optval, socklen_t* optlen) {
  return get_option(s, level, optname, optval, optlen);
}
LONG(recvmsg)(LONG s, msghdr* msg, LONG flags) { return receive_message(s, msg, flags); }
LONG(WaitSelect)(LONG nfds, fd_set* readfds, fd_set* writefds, fd_set* exceptfds,
                 timeval* timeout, ULONG* sigmask) {
  return wait_select(nfds, readfds, writefds, exceptfds, timeout, sigmask);
}
in_addr_t(inet_addr)(const char* cp) { return inet_address(cp); }
char*(Inet_NtoA)(in_addr_t in) { return dotted_quad(in); }
hostent*(gethostbyname)(const char* name) { return host_by_name(name); }
hostent*(gethostbyaddr)(const void* addr, LONG len, LONG type) {
  return host_by_addr(addr, len, type);
}
servent*(getservbyname)(const char* name, const char* proto) {
  return service_by_name(name, proto);
}
servent*(getservbyport)(LONG port, const char* proto) { return service_by_port(port, proto); }

}  // namespace aros
