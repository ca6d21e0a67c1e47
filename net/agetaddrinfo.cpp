// getaddrinfo, freeaddrinfo, getnameinfo and gai_strerror for IPv4, made of
// the socket library's classic host and service look-ups. Result lists come
// from the standard allocator and belong to the caller.
#include "net/agetaddrinfo.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "diag/check.h"

namespace veltor {

void* (*gai_alloc)(std::size_t size) = std::malloc;

namespace {

const addrinfo default_hints = {};

// What follows each of the four parts of a dotted quad.
const char delimiters[4] = {'.', '.', '.', '\0'};

const char* const eai_errlist[] = {
    "Success",
    "Address family for hostname not supported",
    "Temporary failure in name resolution",
    "Invalid value for ai_flags",
    "Non-recoverable failure in name resolution",
    "ai_family not supported",
    "Memory allocation failure",
    "hostname nor servname provided, or not known",
    "An argument buffer overflowed",
    "servname not supported for ai_socktype",
    "ai_socktype not supported",
    "System error returned in errno",
};

// The socket library's host-lookup error number, as it was when a look-up
// of this module began; it is written back however the look-up ends, so the
// module's own calls into the library leave no trace there.
class gai_herrno_kept {
 public:
  gai_herrno_kept() {
    aros::IPTR where = 0;
    const aros::TagItem tags[] = {
        {aros::SBTM_GETREF(aros::SBTC_HERRNOLONGPTR), reinterpret_cast<aros::IPTR>(&where)},
        {aros::TAG_END, 0}};
    CHECK(aros::SocketBaseTagList(tags) == 0);
    where_ = reinterpret_cast<aros::LONG*>(where);
    CHECK(where_ != nullptr);
    saved_ = *where_;
  }
  ~gai_herrno_kept() { *where_ = saved_; }
  gai_herrno_kept(const gai_herrno_kept&) = delete;
  gai_herrno_kept& operator=(const gai_herrno_kept&) = delete;

  aros::LONG now() const { return *where_; }

 private:
  aros::LONG* where_;
  aros::LONG saved_;
};

bool gai_digit(char c) { return c >= '0' && c <= '9'; }

// Four parts of one to three digits, each at most 255, without leading
// zeros, separated by dots, and nothing after.
bool gai_dotted_quad(const char* text) {
  const char* p = text;
  for (char delimiter : delimiters) {
    const char* start = p;
    int value = 0;
    while (gai_digit(*p) && p - start < 3) value = value * 10 + (*p++ - '0');
    const long digits = p - start;
    if (digits == 0 || value > 255 || (digits > 1 && *start == '0')) return false;
    if (*p != delimiter) return false;
    if (delimiter != '\0') p++;
  }
  return true;
}

// An optional sign and decimal digits: the value, taken to 16 bits.
bool gai_numeric_service(const char* text, aros::UWORD* port) {
  const char* p = text;
  const bool negative = *p == '-';
  if (*p == '+' || *p == '-') p++;
  if (*p == '\0') return false;
  unsigned value = 0;
  for (; *p != '\0'; p++) {
    if (!gai_digit(*p)) return false;
    value = (value * 10 + static_cast<unsigned>(*p - '0')) & 0xffffu;
  }
  *port = static_cast<aros::UWORD>(negative ? 0x10000u - value : value);
  return true;
}

// The port of a service in network order, or a result code.
int gai_port(const char* service, const addrinfo* hints, aros::in_port_t* port) {
  aros::UWORD number = 0;
  if (service == nullptr || gai_numeric_service(service, &number)) {
    *port = aros::port_to_net(number);
    return 0;
  }
  if (hints->ai_flags & AI_NUMERICSERV) return EAI_NONAME;
  const char* proto = hints->ai_socktype == aros::SOCK_DGRAM ? "udp" : "tcp";
  const aros::servent* found = aros::getservbyname(service, proto);
  if (found == nullptr) return EAI_SERVICE;
  *port = static_cast<aros::in_port_t>(found->s_port);
  return 0;
}

void* gai_zeroed(std::size_t size) {
  void* block = gai_alloc(size);
  if (block != nullptr) std::memset(block, 0, size);
  return block;
}

// Appends an entry for one address at *tail; false when out of memory.
bool gai_append(addrinfo*** tail, const addrinfo* hints, aros::in_port_t port,
                const void* address) {
  auto* entry = static_cast<addrinfo*>(gai_zeroed(sizeof(addrinfo)));
  auto* sin = static_cast<aros::sockaddr_in*>(gai_zeroed(sizeof(aros::sockaddr_in)));
  if (entry == nullptr || sin == nullptr) {
    std::free(entry);
    std::free(sin);
    return false;
  }
  sin->sin_family = aros::AF_INET;
  sin->sin_port = port;
  std::memcpy(&sin->sin_addr, address, sizeof sin->sin_addr);
  entry->ai_family = aros::AF_INET;
  entry->ai_socktype = hints->ai_socktype;
  entry->ai_protocol = hints->ai_protocol;
  entry->ai_addrlen = sizeof(aros::sockaddr_in);
  entry->ai_addr = reinterpret_cast<aros::sockaddr*>(sin);
  **tail = entry;
  *tail = &entry->ai_next;
  return true;
}

char* gai_copy_text(const char* text) {
  const std::size_t size = std::strlen(text) + 1;
  auto* copy = static_cast<char*>(gai_alloc(size));
  if (copy != nullptr) std::memcpy(copy, text, size);
  return copy;
}

// Copies text into a caller's buffer when it fits with its end.
int gai_fill(char* buffer, std::size_t size, const char* text) {
  const std::size_t length = std::strlen(text);
  if (length >= size) return EAI_OVERFLOW;
  std::memcpy(buffer, text, length + 1);
  return 0;
}

// The addresses a host text stands for: a list of 4-byte addresses ending
// with null, and the canonical name, if any.
struct gai_addresses {
  aros::in_addr_t single[1];
  char* single_list[2];
  char** list;
  const char* canonical;
};

void gai_one_address(gai_addresses* out, aros::in_addr_t address) {
  out->single[0] = address;
  out->single_list[0] = reinterpret_cast<char*>(out->single);
  out->single_list[1] = nullptr;
  out->list = out->single_list;
}

int gai_host_addresses(const char* host, const addrinfo* hints, const gai_herrno_kept& herrno,
                       gai_addresses* out) {
  out->canonical = nullptr;
  if (host == nullptr) {
    const aros::UBYTE loopback[4] = {127, 0, 0, 1};
    aros::in_addr_t address = 0;
    if (!(hints->ai_flags & AI_PASSIVE)) std::memcpy(&address, loopback, sizeof address);
    gai_one_address(out, address);
    return 0;
  }
  if (gai_dotted_quad(host)) {
    gai_one_address(out, aros::inet_addr(host));
    if ((hints->ai_flags & AI_CANONNAME) && !(hints->ai_flags & AI_NUMERICHOST)) {
      const aros::hostent* named = aros::gethostbyaddr(out->single, 4, aros::AF_INET);
      out->canonical = named != nullptr ? named->h_name : host;
    }
    return 0;
  }
  if (hints->ai_flags & AI_NUMERICHOST) return EAI_NONAME;
  const aros::hostent* found = aros::gethostbyname(host);
  if (found == nullptr) {
    switch (herrno.now()) {
      case aros::TRY_AGAIN: return EAI_AGAIN;
      case aros::HOST_NOT_FOUND:
      case aros::NO_DATA: return EAI_NONAME;
      default: return EAI_FAIL;
    }
  }
  out->list = found->h_addr_list;
  if (hints->ai_flags & AI_CANONNAME) out->canonical = found->h_name;
  return 0;
}

}  // namespace

int getaddrinfo(const char* host, const char* service, const addrinfo* hints,
                addrinfo** result) {
  gai_herrno_kept herrno;
  if (host == nullptr && service == nullptr) return EAI_NONAME;
  if (hints == nullptr) {
    hints = &default_hints;
  } else {
    if (hints->ai_family != aros::AF_UNSPEC && hints->ai_family != aros::AF_INET)
      return EAI_FAMILY;
    if (hints->ai_socktype < 0 || hints->ai_socktype > aros::SOCK_DGRAM) return EAI_SOCKTYPE;
  }

  aros::in_port_t port;
  int code = gai_port(service, hints, &port);
  if (code != 0) return code;
  gai_addresses addresses;
  code = gai_host_addresses(host, hints, herrno, &addresses);
  if (code != 0) return code;

  addrinfo* first = nullptr;
  addrinfo** tail = &first;
  for (char** a = addresses.list; a != nullptr && *a != nullptr; a++) {
    if (!gai_append(&tail, hints, port, *a)) {
      freeaddrinfo(first);
      return EAI_MEMORY;
    }
  }
  // Without room for its copy, the first entry simply has no canonical name.
  if (first != nullptr && addresses.canonical != nullptr)
    first->ai_canonname = gai_copy_text(addresses.canonical);
  *result = first;
  return 0;
}

void freeaddrinfo(addrinfo* list) {
  while (list != nullptr) {
    addrinfo* next = list->ai_next;
    std::free(list->ai_canonname);
    std::free(list->ai_addr);
    std::free(list);
    list = next;
  }
}

int getnameinfo(const aros::sockaddr* address, aros::socklen_t length, char* host,
                std::size_t host_size, char* service, std::size_t service_size, int flags) {
  (void)length;
  gai_herrno_kept herrno;
  CHECK(address != nullptr);
  if (address->sa_family != aros::AF_INET) return EAI_FAMILY;
  if (host == nullptr && service == nullptr) return EAI_NONAME;
  aros::sockaddr_in sin;
  std::memcpy(&sin, address, sizeof sin);

  if (service != nullptr && service_size != 0) {
    const aros::servent* found = nullptr;
    if (!(flags & NI_NUMERICSERV))
      found = aros::getservbyport(sin.sin_port, (flags & NI_DGRAM) ? "udp" : "tcp");
    char digits[sizeof "65535"];
    std::snprintf(digits, sizeof digits, "%d", aros::port_from_net(sin.sin_port));
    if (gai_fill(service, service_size, found != nullptr ? found->s_name : digits) != 0)
      return EAI_OVERFLOW;
  }

  if (host == nullptr || host_size == 0) return 0;
  if (!(flags & NI_NUMERICHOST)) {
    const aros::hostent* found = aros::gethostbyaddr(&sin.sin_addr, 4, aros::AF_INET);
    if (found != nullptr) return gai_fill(host, host_size, found->h_name);
  }
  if (flags & NI_NAMEREQD) return EAI_NONAME;
  return gai_fill(host, host_size, aros::Inet_NtoA(sin.sin_addr.s_addr));
}

bool gai_may_pass(int code, int err) {
  if (code == EAI_AGAIN) return true;
  if (code != EAI_FAIL) return false;
  switch (err) {
    case ECONNREFUSED:  // no resolver listens where the stack sends
    case ENETUNREACH:   // no route to it
    case EHOSTUNREACH:
    case ENETDOWN:
    case ETIMEDOUT:
      return true;
    default:
      return false;
  }
}

const char* gai_strerror(int code) {
  const unsigned index = static_cast<unsigned>(code);
  if (index >= sizeof eai_errlist / sizeof eai_errlist[0]) return "Unknown error";
  return eai_errlist[index];
}

}  // namespace veltor
