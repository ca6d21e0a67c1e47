// bsdsocket.library's host and service look-ups over the host's resolver,
// IPv4 only, with the answers copied into the library's own storage, and the
// text forms of addresses.
#include "aros/net_backend.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "aros/socket_errno.h"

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

// Texts (or fixed-size items) copied from a null-ended host list, with the
// null-ended pointer list the library's entries hand out.
class copied_list {
 public:
  void assign(char* const* host_list, std::size_t item_size = 0) {
    items_.clear();
    for (char* const* p = host_list; p != nullptr && *p != nullptr; p++)
      items_.emplace_back(*p, item_size != 0 ? item_size : std::strlen(*p));
    pointers_.clear();
    for (std::string& item : items_) pointers_.push_back(&item[0]);
    pointers_.push_back(nullptr);
  }
  char** get() { return pointers_.data(); }

 private:
  std::vector<std::string> items_;
  std::vector<char*> pointers_;
};

struct host_storage {
  std::string name;
  copied_list aliases, addresses;
  hostent entry;
} host_answer;

struct service_storage {
  std::string name, proto;
  copied_list aliases;
  servent entry;
} service_answer;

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

hostent* keep_host(const ::hostent* found, int herr) {
  if (found == nullptr) {
    if (herr == NETDB_INTERNAL) socket_errno::set_errno(errno);
    return no_host(library_herrno(herr));
  }
  if (found->h_addrtype != AF_INET || found->h_length != 4) return no_host(lib::no_data);
  host_storage& s = host_answer;
  s.name = found->h_name != nullptr ? found->h_name : "";
  s.aliases.assign(found->h_aliases);
  s.addresses.assign(found->h_addr_list, 4);
  s.entry = {&s.name[0], s.aliases.get(), lib::af_inet, 4, s.addresses.get()};
  return &s.entry;
}

servent* keep_service(const ::servent* found) {
  if (found == nullptr) return nullptr;
  service_storage& s = service_answer;
  s.name = found->s_name != nullptr ? found->s_name : "";
  s.proto = found->s_proto != nullptr ? found->s_proto : "";
  s.aliases.assign(found->s_aliases);
  s.entry = {&s.name[0], s.aliases.get(), found->s_port, &s.proto[0]};
  return &s.entry;
}

// Calls a host look-up of the reentrant kind, growing its buffer for as
// long as it reports that the buffer is too small. The answer points into
// the buffer returned, which the caller keeps until it has copied it.
template <typename Call>
std::vector<char> with_buffer(Call call) {
  std::vector<char> buffer(1024);
  while (call(buffer.data(), buffer.size()) == ERANGE) buffer.resize(buffer.size() * 2);
  return buffer;
}

hostent* host_by_name(const char* name) {
  if (name == nullptr) return no_host(lib::host_not_found);
  ::hostent entry;
  ::hostent* found = nullptr;
  int herr = 0;
  std::vector<char> answer = with_buffer([&](char* buf, std::size_t size) {
    return ::gethostbyname_r(name, &entry, buf, size, &found, &herr);
  });
  return keep_host(found, herr);
}

hostent* host_by_addr(const void* addr, LONG len, LONG type) {
  if (addr == nullptr || type != lib::af_inet || len != 4) return no_host(lib::no_recovery);
  ::hostent entry;
  ::hostent* found = nullptr;
  int herr = 0;
  std::vector<char> answer = with_buffer([&](char* buf, std::size_t size) {
    return ::gethostbyaddr_r(addr, 4, AF_INET, &entry, buf, size, &found, &herr);
  });
  return keep_host(found, herr);
}

servent* service_by_name(const char* name, const char* proto) {
  if (name == nullptr) return nullptr;
  ::servent entry;
  ::servent* found = nullptr;
  std::vector<char> answer = with_buffer([&](char* buf, std::size_t size) {
    return ::getservbyname_r(name, proto, &entry, buf, size, &found);
  });
  return keep_service(found);
}

servent* service_by_port(LONG port, const char* proto) {
  ::servent entry;
  ::servent* found = nullptr;
  std::vector<char> answer = with_buffer([&](char* buf, std::size_t size) {
    return ::getservbyport_r(port, proto, &entry, buf, size, &found);
  });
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
