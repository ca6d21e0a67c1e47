// bsdsocket.library's host and service look-ups over the host's resolver,
// IPv4 only, with the answers kept in the library's own storage, and the
// text forms of addresses.
#include "aros/standin/net_backend.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "aros/standin/socket_errno.h"

// The host's headers below define macros named like several of the
// library's numbers; the library's values are taken here, before those
// macros exist.
namespace aros::lib {
constexpr int af_inet = AF_INET;
constexpr LONG host_not_found = HOST_NOT_FOUND;
constexpr LONG try_again = TRY_AGAIN;
constexpr LONG no_recovery = NO_RECOVERY;
constexpr LONG no_data = NO_DATA;
}  // namespace aros::lib

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

namespace aros {
namespace {

// The host's answers, with everything they point at, stay in these buffers
// until the next look-up of their kind, as the library keeps its own. An
// answer too large for its buffer is a failed look-up (ERANGE).
constexpr std::size_t ANSWER_BYTES = 16384;
char host_buffer[ANSWER_BYTES];
char service_buffer[ANSWER_BYTES];
hostent host_answer;
servent service_answer;
char no_name[] = "";

LONG library_herrno(int host) {
  switch (host) {
    case HOST_NOT_FOUND: return lib::host_not_found;
    case TRY_AGAIN: return lib::try_again;
    case NO_DATA: return lib::no_data;
    default: return lib::no_recovery;
  }
}

hostent* no_host(LONG herrno) {
  socket_errno::set_herrno(herrno);
  return nullptr;
}

char* name_or_empty(char* name) { return name != nullptr ? name : no_name; }

hostent* keep_host(const ::hostent* found, int herr) {
  if (found == nullptr) {
    if (herr == NETDB_INTERNAL) socket_errno::set_errno(errno);
    return no_host(library_herrno(herr));
  }
  if (found->h_addrtype != AF_INET || found->h_length != 4) return no_host(lib::no_data);
  host_answer = {name_or_empty(found->h_name), found->h_aliases, lib::af_inet, 4, found->h_addr_list};
  return &host_answer;
}

servent* keep_service(const ::servent* found) {
  if (found == nullptr) return nullptr;
  service_answer = {name_or_empty(found->s_name), found->s_aliases, found->s_port,
                    name_or_empty(found->s_proto)};
  return &service_answer;
}

hostent* host_by_name(const char* name) {
  if (name == nullptr) return no_host(lib::host_not_found);
  ::hostent entry;
  ::hostent* found = nullptr;
  int herr = 0;
  ::gethostbyname_r(name, &entry, host_buffer, sizeof host_buffer, &found, &herr);
  return keep_host(found, herr);
}

hostent* host_by_addr(const void* addr, LONG len, LONG type) {
  if (addr == nullptr || type != lib::af_inet || len != 4) return no_host(lib::no_recovery);
  ::hostent entry;
  ::hostent* found = nullptr;
  int herr = 0;
  ::gethostbyaddr_r(addr, 4, AF_INET, &entry, host_buffer, sizeof host_buffer, &found, &herr);
  return keep_host(found, herr);
}

servent* service_by_name(const char* name, const char* proto) {
  if (name == nullptr) return nullptr;
  ::servent entry;
  ::servent* found = nullptr;
  ::getservbyname_r(name, proto, &entry, service_buffer, sizeof service_buffer, &found);
  return keep_service(found);
}

servent* service_by_port(LONG port, const char* proto) {
  ::servent entry;
  ::servent* found = nullptr;
  ::getservbyport_r(port, proto, &entry, service_buffer, sizeof service_buffer, &found);
  return keep_service(found);
}

}  // namespace

constexpr lookup_ops host_lookup_ops = {host_by_name, host_by_addr, service_by_name, service_by_port};
lookup_ops lookup_backend = host_lookup_ops;

hostent* gethostbyname(const char* name) { return lookup_backend.host_by_name(name); }

hostent* gethostbyaddr(const void* addr, LONG len, LONG type) {
  return lookup_backend.host_by_addr(addr, len, type);
}

servent* getservbyname(const char* name, const char* proto) {
  return lookup_backend.service_by_name(name, proto);
}

servent* getservbyport(LONG port, const char* proto) {
  return lookup_backend.service_by_port(port, proto);
}

in_addr_t inet_addr(const char* cp) { return cp != nullptr ? ::inet_addr(cp) : 0xffffffffu; }

char* Inet_NtoA(in_addr_t in) {
  static char text[sizeof "255.255.255.255"];
  UBYTE b[4];
  std::memcpy(b, &in, sizeof b);
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
  return text;
}

}  // namespace aros
