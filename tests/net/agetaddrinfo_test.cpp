/*
 * Checks getaddrinfo, freeaddrinfo, getnameinfo and gai_strerror, mostly against look-ups answered
 * from fixed tables. The Resolver fixture puts four substitute functions into the socket library's
 * look-up table; they count their calls in one shared record and alter the host-lookup error
 * number, so a test can see which look-ups were made and whether that number was put back. Two
 * tables of cases drive most of the checks, one row per call. The last tests leave the substitutes
 * out and use the machine's own resolver.
 */
#include "net/agetaddrinfo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "aros/standin/net_backend.h"
#include "aros/standin/socket_errno.h"
#include "tests/support/scoped.h"

namespace veltor {
namespace {

// --- A substitute socket library: look-ups answered from tables -------------

struct fake_host {
  // Differs from the name asked for in most table rows, so a canonical name copied from the
  // question would be noticed.
  std::string official;
  std::vector<std::string> addresses;
};

const std::map<std::string, fake_host> hosts_by_name = {
    {"multi.example", {"multi-official.example", {"192.0.2.1", "192.0.2.2", "192.0.2.3"}}},
    {"010.0.0.1", {"octal.example", {"8.0.0.1"}}},
    {"1.2.3", {"short.example", {"1.2.0.3"}}},
    {"empty.example", {"empty.example", {}}},
};
// Names that fail, with the host-lookup error number they leave; any other
// name is not found (1).
const std::map<std::string, aros::LONG> host_failures = {
    {"again.example", 2}, {"broken.example", 3}, {"nodata.example", 4}, {"odd.example", 99}};
const std::map<std::string, std::string> names_by_address = {{"10.0.0.1", "ten.example"}};
// The two ntp ports differ on purpose: 123 in a result means the service was looked up for udp,
// 1123 means tcp.
const std::map<std::pair<std::string, std::string>, int> ports_by_service = {
    {{"ntp", "udp"}, 123}, {{"ntp", "tcp"}, 1123}};
// Each port is known under one protocol only. Port 123 asked for with tcp therefore has no name,
// and the "unnamed service" case gets "123" back.
const std::map<std::pair<int, std::string>, std::string> services_by_port = {
    {{123, "udp"}, "ntp"}, {{80, "tcp"}, "http"}};

// Shared by all the substitutes and never reset by them. SetUp clears it once per test, so a test
// that loops over cases must clear it again for each case.
struct fake_calls {
  int host_by_name, host_by_addr, service_by_name, service_by_port;
  std::string last_proto;
} calls;

// Takes four decimal parts and gives them in network order, the first part in the lowest byte in
// memory, whatever the byte order of the machine.
aros::in_addr_t address_of(const std::string& text) {
  unsigned b[4];
  EXPECT_EQ(std::sscanf(text.c_str(), "%u.%u.%u.%u", &b[0], &b[1], &b[2], &b[3]), 4) << text;
  const aros::UBYTE bytes[4] = {aros::UBYTE(b[0]), aros::UBYTE(b[1]), aros::UBYTE(b[2]),
                                aros::UBYTE(b[3])};
  aros::in_addr_t a;
  std::memcpy(&a, bytes, 4);
  return a;
}

// The inverse of address_of. It reads single bytes through a void pointer, so it takes an
// h_addr_list entry or a sin_addr alike, with no need for alignment.
std::string text_of(const void* address) {
  const auto* b = static_cast<const unsigned char*>(address);
  return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." +
         std::to_string(b[3]);
}

// Like the library's own: every look-up overwrites the last answer. Every
// call also changes the host-lookup error number, found or not.
aros::hostent* answer_host(const std::string& official, const std::vector<std::string>& list) {
  // Static, because the returned entry points into all of these after the function has ended. A
  // caller that still needs the first answer after a second look-up must have copied it.
  static std::string name;
  static std::vector<aros::in_addr_t> addresses;
  static std::vector<char*> pointers;
  static aros::hostent entry;
  name = official;
  addresses.clear();
  for (const std::string& a : list) addresses.push_back(address_of(a));
  pointers.clear();
  // Runs only after the address vector is complete: push_back may move its elements, and pointers
  // taken while it was still growing would be left dangling.
  for (aros::in_addr_t& a : addresses) pointers.push_back(reinterpret_cast<char*>(&a));
  // The list ends with a null pointer even when it is empty, so "empty.example" gives a found host
  // with no addresses, not a failed look-up.
  pointers.push_back(nullptr);
  entry = {&name[0], nullptr, aros::AF_INET, 4, pointers.data()};
  // A successful look-up disturbs the number too. Without this, code that restores it only after a
  // failure would still pass.
  aros::socket_errno::set_herrno(55);
  return &entry;
}

// Returns null in the type of a look-up, so that a substitute can set the error number and fail in
// one statement.
aros::hostent* fail_host(aros::LONG herrno) {
  aros::socket_errno::set_herrno(herrno);
  return nullptr;
}

aros::servent* answer_service(const std::string& name, int port) {
  static std::string text;
  static aros::servent entry;
  text = name;
  // A servent holds its port in network order, so the table's plain number is converted here and
  // the code under test has to convert it back.
  entry = {&text[0], nullptr, aros::port_to_net(static_cast<aros::UWORD>(port)), nullptr};
  return &entry;
}

aros::hostent* fake_host_by_name(const char* name) {
  calls.host_by_name++;
  auto found = hosts_by_name.find(name);
  if (found != hosts_by_name.end())
    return answer_host(found->second.official, found->second.addresses);
  auto failure = host_failures.find(name);
  // The number left here decides the code that getaddrinfo returns: in the cases below 2 gives
  // EAI_AGAIN, 1 and 4 give EAI_NONAME, 3 and 99 give EAI_FAIL.
  return fail_host(failure != host_failures.end() ? failure->second : aros::HOST_NOT_FOUND);
}

aros::hostent* fake_host_by_addr(const void* addr, aros::LONG len, aros::LONG type) {
  calls.host_by_addr++;
  EXPECT_EQ(len, 4);
  EXPECT_EQ(type, aros::AF_INET);
  auto found = names_by_address.find(text_of(addr));
  if (found == names_by_address.end()) return fail_host(aros::HOST_NOT_FOUND);
  return answer_host(found->second, {found->first});
}

aros::servent* fake_service_by_name(const char* name, const char* proto) {
  calls.service_by_name++;
  // Recorded before the search, so the protocol is known even when the service is not found, as
  // with "12a".
  calls.last_proto = proto;
  auto found = ports_by_service.find({name, proto});
  return found != ports_by_service.end() ? answer_service(name, found->second) : nullptr;
}

aros::servent* fake_service_by_port(aros::LONG port, const char* proto) {
  calls.service_by_port++;
  calls.last_proto = proto;
  // The port arrives as a LONG but holds a 16-bit value in network order. It is narrowed first and
  // then converted, since the table is keyed by the plain number.
  int number = aros::port_from_net(static_cast<aros::in_port_t>(port));
  auto found = services_by_port.find({number, proto});
  return found != services_by_port.end() ? answer_service(found->second, number) : nullptr;
}

// Every test runs on the substitutes, and checks that the host-lookup error
// number is as it was before the calls.
class Resolver : public ::testing::Test {
 protected:
  // Unlike every number the substitutes set (55 on success, the failure numbers otherwise), so a
  // value that was not restored cannot pass for this one.
  static constexpr aros::LONG kept_herrno = 777;
  void SetUp() override {
    calls = {};
    *aros::socket_errno::herrno_ptr() = kept_herrno;
  }
  void TearDown() override {
    EXPECT_EQ(*aros::socket_errno::herrno_ptr(), kept_herrno);
    // Put back after every test, because OutOfMemory installs an allocator that fails and the
    // pointer outlives the fixture.
    gai_alloc = std::malloc;
  }
  // A member, so the substitutes are in place before SetUp runs and stay until after TearDown.
  // They are listed by position and must keep the order of the members of lookup_ops.
  testing::scoped_replacement<aros::lookup_ops> lookups{
      aros::lookup_backend,
      {fake_host_by_name, fake_host_by_addr, fake_service_by_name, fake_service_by_port}};
};

// --- getaddrinfo ----------------------------------------------------------------

struct gai_case {
  // One call of getaddrinfo and all that it should do. The three counts matter as much as the
  // entries: they prove that a numeric text caused no look-up, or that a name caused exactly one.
  const char* what;
  const char* host;
  const char* service;
  int flags, family, socktype;
  int code;
  std::vector<std::string> entries;  // "address port"
  const char* canonical;
  int by_name, by_addr, service_lookups;
  const char* proto;  // of the service look-up
};

// The entries of a list, checking the layout every entry must have.
std::vector<std::string> entries_of(const addrinfo* list, const addrinfo& hints) {
  // Returns the entries as text in list order, so one vector comparison checks addresses, ports,
  // number and order. A null list gives an empty vector.
  std::vector<std::string> out;
  for (const addrinfo* e = list; e != nullptr; e = e->ai_next) {
    EXPECT_EQ(e->ai_family, aros::AF_INET);
    EXPECT_EQ(e->ai_socktype, hints.ai_socktype);
    EXPECT_EQ(e->ai_protocol, hints.ai_protocol);
    EXPECT_EQ(e->ai_addrlen, 16u);
    // Only the first entry may carry the canonical name; the caller checks that one.
    if (e != list) { EXPECT_EQ(e->ai_canonname, nullptr); }
    aros::sockaddr_in sin;
    // Copied out rather than read through a cast pointer, so neither the alignment of ai_addr nor
    // aliasing matters.
    std::memcpy(&sin, e->ai_addr, sizeof sin);
    EXPECT_EQ(sin.sin_len, 0);
    EXPECT_EQ(sin.sin_family, aros::AF_INET);
    EXPECT_EQ(std::memcmp(sin.sin_zero, "\0\0\0\0\0\0\0\0", 8), 0);
    out.push_back(text_of(&sin.sin_addr) + " " + std::to_string(aros::port_from_net(sin.sin_port)));
  }
  return out;
}

TEST_F(Resolver, GetAddrInfoCases) {
  constexpr int DG = aros::SOCK_DGRAM, ST = aros::SOCK_STREAM;
  const gai_case cases[] = {
      {"dotted quad", "10.0.0.1", "123", 0, 0, DG, 0, {"10.0.0.1 123"}, nullptr, 0, 0, 0, ""},
      {"leading zero", "010.0.0.1", "123", 0, 0, DG, 0, {"8.0.0.1 123"}, nullptr, 1, 0, 0, ""},
      {"part above 255", "256.1.1.1", "123", 0, 0, DG, EAI_NONAME, {}, nullptr, 1, 0, 0, ""},
      {"three parts", "1.2.3", "123", 0, 0, DG, 0, {"1.2.0.3 123"}, nullptr, 1, 0, 0, ""},
      {"five parts", "1.2.3.4.5", "123", 0, 0, DG, EAI_NONAME, {}, nullptr, 1, 0, 0, ""},
      {"a part of four digits", "1.2.3.0004", "1", 0, 0, DG, EAI_NONAME, {}, nullptr, 1, 0, 0,
       ""},
      {"zero parts", "0.0.0.0", "1", 0, 0, DG, 0, {"0.0.0.0 1"}, nullptr, 0, 0, 0, ""},
      {"plus sign", "10.0.0.1", "+123", 0, 0, DG, 0, {"10.0.0.1 123"}, nullptr, 0, 0, 0, ""},
      {"minus sign", "10.0.0.1", "-1", 0, 0, DG, 0, {"10.0.0.1 65535"}, nullptr, 0, 0, 0, ""},
      {"above 16 bits", "10.0.0.1", "70000", 0, 0, DG, 0, {"10.0.0.1 4464"}, nullptr, 0, 0, 0,
       ""},
      {"many digits", "10.0.0.1", "000000000000000000000000123", 0, 0, DG, 0,
       {"10.0.0.1 123"}, nullptr, 0, 0, 0, ""},
      {"digits and a letter", "10.0.0.1", "12a", 0, 0, DG, EAI_SERVICE, {}, nullptr, 0, 0, 1,
       "udp"},
      {"sign alone", "10.0.0.1", "+", 0, 0, DG, EAI_SERVICE, {}, nullptr, 0, 0, 1, "udp"},
      {"named, datagram", "10.0.0.1", "ntp", 0, 0, DG, 0, {"10.0.0.1 123"}, nullptr, 0, 0, 1,
       "udp"},
      {"named, stream", "10.0.0.1", "ntp", 0, 0, ST, 0, {"10.0.0.1 1123"}, nullptr, 0, 0, 1,
       "tcp"},
      {"named, any type", "10.0.0.1", "ntp", 0, 0, 0, 0, {"10.0.0.1 1123"}, nullptr, 0, 0, 1,
       "tcp"},
      {"numeric service only", "10.0.0.1", "ntp", AI_NUMERICSERV, 0, DG, EAI_NONAME, {},
       nullptr, 0, 0, 0, ""},
      {"numeric host only", "multi.example", "1", AI_NUMERICHOST, 0, DG, EAI_NONAME, {},
       nullptr, 0, 0, 0, ""},
      {"numeric host, no canonical look-up", "10.0.0.1", "1", AI_NUMERICHOST | AI_CANONNAME,
       0, DG, 0, {"10.0.0.1 1"}, nullptr, 0, 0, 0, ""},
      {"canonical of an address", "10.0.0.1", "1", AI_CANONNAME, 0, DG, 0, {"10.0.0.1 1"},
       "ten.example", 0, 1, 0, ""},
      {"canonical of an unnamed address", "10.0.0.2", "1", AI_CANONNAME, 0, DG, 0,
       {"10.0.0.2 1"}, "10.0.0.2", 0, 1, 0, ""},
      {"every address in order", "multi.example", "123", AI_CANONNAME, aros::AF_INET, DG, 0,
       {"192.0.2.1 123", "192.0.2.2 123", "192.0.2.3 123"}, "multi-official.example", 1, 0, 0,
       ""},
      {"no canonical unless asked", "multi.example", "7", 0, 0, DG, 0,
       {"192.0.2.1 7", "192.0.2.2 7", "192.0.2.3 7"}, nullptr, 1, 0, 0, ""},
      {"no host", nullptr, "123", 0, 0, DG, 0, {"127.0.0.1 123"}, nullptr, 0, 0, 0, ""},
      {"no host, passive", nullptr, "123", AI_PASSIVE, 0, DG, 0, {"0.0.0.0 123"}, nullptr, 0,
       0, 0, ""},
      {"no service", "10.0.0.1", nullptr, 0, 0, DG, 0, {"10.0.0.1 0"}, nullptr, 0, 0, 0, ""},
      {"neither", nullptr, nullptr, 0, 0, DG, EAI_NONAME, {}, nullptr, 0, 0, 0, ""},
      {"IPv6 family", "10.0.0.1", "1", 0, aros::AF_INET6, DG, EAI_FAMILY, {}, nullptr, 0, 0, 0,
       ""},
      {"raw sockets", "10.0.0.1", "1", 0, 0, 3, EAI_SOCKTYPE, {}, nullptr, 0, 0, 0, ""},
      {"negative socket type", "10.0.0.1", "1", 0, 0, -1, EAI_SOCKTYPE, {}, nullptr, 0, 0, 0,
       ""},
      {"try again", "again.example", "1", 0, 0, DG, EAI_AGAIN, {}, nullptr, 1, 0, 0, ""},
      {"not found", "unknown.example", "1", 0, 0, DG, EAI_NONAME, {}, nullptr, 1, 0, 0, ""},
      {"no data", "nodata.example", "1", 0, 0, DG, EAI_NONAME, {}, nullptr, 1, 0, 0, ""},
      {"no recovery", "broken.example", "1", 0, 0, DG, EAI_FAIL, {}, nullptr, 1, 0, 0, ""},
      {"any other error", "odd.example", "1", 0, 0, DG, EAI_FAIL, {}, nullptr, 1, 0, 0, ""},
  };
  for (const gai_case& c : cases) {
    SCOPED_TRACE(c.what);
    calls = {};
    addrinfo hints{};
    hints.ai_flags = c.flags;
    hints.ai_family = c.family;
    hints.ai_socktype = c.socktype;
    // Set in every case, stream ones included, since entries_of expects the protocol to be copied
    // from the hints and not worked out from the socket type.
    hints.ai_protocol = 17;
    addrinfo untouched{};
    // Starts at a known object, so that a failed call can be shown to have left the caller's
    // pointer alone.
    addrinfo* result = &untouched;
    // ASSERT, not EXPECT: after a wrong code, result might still point at untouched, and freeing
    // that would be invalid. One mismatch therefore ends the whole table.
    ASSERT_EQ(getaddrinfo(c.host, c.service, &hints, &result), c.code);
    EXPECT_EQ(*aros::socket_errno::herrno_ptr(), kept_herrno);
    EXPECT_EQ(calls.host_by_name, c.by_name);
    EXPECT_EQ(calls.host_by_addr, c.by_addr);
    EXPECT_EQ(calls.service_by_name, c.service_lookups);
    if (c.service_lookups != 0) { EXPECT_EQ(calls.last_proto, c.proto); }
    if (c.code != 0) {
      EXPECT_EQ(result, &untouched);
      continue;
    }
    EXPECT_EQ(entries_of(result, hints), c.entries);
    if (c.canonical == nullptr) {
      EXPECT_EQ(result->ai_canonname, nullptr);
    } else {
      EXPECT_STREQ(result->ai_canonname, c.canonical);
    }
    freeaddrinfo(result);
  }
}

TEST_F(Resolver, EntryWithoutAddressesGivesAnEmptyList) {
  addrinfo hints{};
  hints.ai_flags = AI_CANONNAME;
  // Any non-null value will do. It shows that the null found afterwards was stored by the call,
  // which here succeeds with nothing to list.
  addrinfo* result = reinterpret_cast<addrinfo*>(&hints);
  EXPECT_EQ(getaddrinfo("empty.example", "123", &hints, &result), 0);
  EXPECT_EQ(result, nullptr);
  freeaddrinfo(result);  // a null list is nothing to free
}

TEST_F(Resolver, WithoutHintsAnyTypeAndAStreamService) {
  addrinfo* result = nullptr;
  ASSERT_EQ(getaddrinfo("10.0.0.1", "ntp", nullptr, &result), 0);
  EXPECT_EQ(calls.last_proto, "tcp");
  // All zero, so entries_of now expects socket type 0 and protocol 0 in the entry.
  addrinfo none{};
  EXPECT_EQ(entries_of(result, none), std::vector<std::string>{"10.0.0.1 1123"});
  freeaddrinfo(result);
}

// Globals, because gai_alloc is a plain function pointer and cannot carry state. The counter must
// go back to 0 before each call under test.
int allocations, fail_allocation;
void* failing_alloc(std::size_t size) {
  // Fails exactly one request, the one whose number equals fail_allocation; those before and after
  // it succeed. A failure part-way leaves earlier blocks to be freed.
  return ++allocations == fail_allocation ? nullptr : std::malloc(size);
}

TEST_F(Resolver, OutOfMemory) {
  addrinfo hints{};
  hints.ai_flags = AI_CANONNAME;
  gai_alloc = failing_alloc;
  // Three entries take six blocks, the canonical name a seventh.
  for (int n = 1; n <= 6; n++) {
    SCOPED_TRACE(n);
    allocations = 0;
    fail_allocation = n;
    addrinfo* result = nullptr;
    EXPECT_EQ(getaddrinfo("multi.example", "1", &hints, &result), EAI_MEMORY);
    EXPECT_EQ(result, nullptr);  // what was built is freed, and nothing is handed out
  }
  allocations = 0;
  // The seventh block is the copy of the canonical name. Losing it is not an error: the call still
  // returns 0 with all three entries, and only ai_canonname is null.
  fail_allocation = 7;
  addrinfo* result = nullptr;
  ASSERT_EQ(getaddrinfo("multi.example", "1", &hints, &result), 0);
  EXPECT_EQ(entries_of(result, hints).size(), 3u);
  EXPECT_EQ(result->ai_canonname, nullptr);
  freeaddrinfo(result);
}

// --- getnameinfo ------------------------------------------------------------------

aros::sockaddr_in address(const char* text, int port) {
  // Zeroed first, so that fields not set below, such as sin_len and sin_zero, have known values.
  aros::sockaddr_in a{};
  a.sin_family = aros::AF_INET;
  a.sin_port = aros::port_to_net(static_cast<aros::UWORD>(port));
  a.sin_addr.s_addr = address_of(text);
  return a;
}

// One call of getnameinfo. A null host or service means that the buffer must keep its earlier
// content, not that the text is empty.
struct gni_case {
  const char* what;
  const char* address;
  int port;
  std::size_t host_size, service_size;
  int flags;
  int code;
  const char* host;     // expected text, when the buffer is written
  const char* service;  // expected text, when the buffer is written
  const char* proto;    // of the service look-up, "" when none
};

TEST_F(Resolver, GetNameInfoCases) {
  constexpr int NUM = NI_NUMERICHOST | NI_NUMERICSERV;
  const gni_case cases[] = {
      {"numeric both", "10.0.0.1", 123, 1025, 32, NUM, 0, "10.0.0.1", "123", ""},
      {"service buffer of 3", "10.0.0.1", 123, 1025, 3, NUM, EAI_OVERFLOW, nullptr, nullptr,
       ""},
      {"service buffer of 4", "10.0.0.1", 123, 1025, 4, NUM, 0, "10.0.0.1", "123", ""},
      {"port 0", "10.0.0.1", 0, 1025, 2, NUM, 0, "10.0.0.1", "0", ""},
      {"port 65535", "10.0.0.1", 65535, 1025, 6, NUM, 0, "10.0.0.1", "65535", ""},
      {"host buffer too short", "10.0.0.1", 123, 8, 32, NUM, EAI_OVERFLOW, nullptr, "123", ""},
      {"host buffer just enough", "10.0.0.1", 123, 9, 32, NUM, 0, "10.0.0.1", "123", ""},
      {"no host buffer size", "10.0.0.1", 123, 0, 32, NUM, 0, nullptr, "123", ""},
      {"service by name, datagram", "10.0.0.1", 123, 64, 32, NI_NUMERICHOST | NI_DGRAM, 0,
       "10.0.0.1", "ntp", "udp"},
      {"service name too long", "10.0.0.1", 123, 64, 3, NI_NUMERICHOST | NI_DGRAM,
       EAI_OVERFLOW, nullptr, nullptr, "udp"},
      {"unnamed service", "10.0.0.1", 123, 64, 32, NI_NUMERICHOST, 0, "10.0.0.1", "123",
       "tcp"},
      {"host by name", "10.0.0.1", 80, 64, 32, 0, 0, "ten.example", "http", "tcp"},
      {"host name too long", "10.0.0.1", 80, 11, 32, NI_NUMERICSERV, EAI_OVERFLOW, nullptr,
       "80", ""},
      {"unnamed host", "10.0.0.9", 80, 64, 32, NI_NUMERICSERV, 0, "10.0.0.9", "80", ""},
      {"name required, none", "10.0.0.9", 80, 64, 32, NI_NUMERICSERV | NI_NAMEREQD, EAI_NONAME,
       nullptr, "80", ""},
      {"name required, numeric", "10.0.0.1", 80, 64, 32, NUM | NI_NAMEREQD, EAI_NONAME, nullptr,
       "80", ""},
  };
  for (const gni_case& c : cases) {
    SCOPED_TRACE(c.what);
    calls = {};
    const aros::sockaddr_in a = address(c.address, c.port);
    // The table's sizes are passed on as they stand, so none may exceed these arrays: 1025 for the
    // host and 32 for the service.
    char host[1025] = "untouched", service[32] = "untouched";
    int code = getnameinfo(reinterpret_cast<const aros::sockaddr*>(&a), sizeof a, host,
                           c.host_size, service, c.service_size, c.flags);
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(*aros::socket_errno::herrno_ptr(), kept_herrno);
    EXPECT_STREQ(host, c.host != nullptr ? c.host : "untouched");
    EXPECT_STREQ(service, c.service != nullptr ? c.service : "untouched");
    // An empty proto stands for no service look-up at all, any other text for exactly one.
    EXPECT_EQ(calls.service_by_port, *c.proto != '\0' ? 1 : 0);
    if (*c.proto != '\0') { EXPECT_EQ(calls.last_proto, c.proto); }
  }
}

TEST_F(Resolver, GetNameInfoRefusals) {
  aros::sockaddr_in a = address("10.0.0.1", 123);
  char host[64], service[32];
  const auto* sa = reinterpret_cast<const aros::sockaddr*>(&a);
  // With neither buffer given there is nothing to fill in, and the call is refused.
  EXPECT_EQ(getnameinfo(sa, sizeof a, nullptr, 0, nullptr, 0, 0), EAI_NONAME);
  // Seen through sa as well, which points at this same object.
  a.sin_family = aros::AF_INET6;
  EXPECT_EQ(getnameinfo(sa, sizeof a, host, sizeof host, service, sizeof service, 0),
            EAI_FAMILY);
  // The sum is 0 only if both counts are, so both refusals came before any look-up.
  EXPECT_EQ(calls.host_by_addr + calls.service_by_port, 0);
}

// --- gai_strerror -----------------------------------------------------------------

TEST(GaiStrerror, TextsAndBounds) {
  EXPECT_STREQ(gai_strerror(0), "Success");
  EXPECT_STREQ(gai_strerror(EAI_NONAME), "hostname nor servname provided, or not known");
  EXPECT_STREQ(gai_strerror(EAI_SYSTEM), "System error returned in errno");
  // Codes outside the range of texts on both sides, with the extremes of int to catch an index
  // that is used before it is checked.
  for (int code : {12, -1, INT_MIN, INT_MAX}) EXPECT_STREQ(gai_strerror(code), "Unknown error");
}

// --- The host's own resolver, through the socket library ----------------------------

std::vector<std::string> resolve(const char* host) {
  // Used by plain TESTs without the Resolver fixture, so the look-ups are not answered from the
  // tables above.
  addrinfo hints{};
  hints.ai_socktype = aros::SOCK_DGRAM;
  addrinfo* result = nullptr;
  std::vector<std::string> out;
  EXPECT_EQ(getaddrinfo(host, "123", &hints, &result), 0) << host;
  // The texts are copies, so the list can be freed before they are returned.
  out = entries_of(result, hints);
  freeaddrinfo(result);
  return out;
}

TEST(HostResolver, Localhost) {
  const std::vector<std::string> found = resolve("localhost");
  // Searched for rather than compared, as a machine may give localhost further addresses.
  EXPECT_NE(std::find(found.begin(), found.end(), "127.0.0.1 123"), found.end());
}

TEST(HostResolver, ANameFromTheHostsFile) {
  std::ifstream hosts("/etc/hosts");
  std::string line, address, name;
  while (std::getline(hosts, line)) {
    std::istringstream words(line);
    // Passes over blank lines, comments, addresses with anything but digits and dots (IPv6 among
    // them) and localhost, which has its own test. Only the first name on a line is used.
    if (!(words >> address >> name) || address[0] == '#' ||
        address.find_first_not_of("0123456789.") != std::string::npos || name == "localhost")
      continue;
    const std::vector<std::string> found = resolve(name.c_str());
    EXPECT_NE(std::find(found.begin(), found.end(), address + " 123"), found.end()) << name;
    // One suitable line is enough; the rest of the file is not tried.
    return;
  }
  // Also reached when the file cannot be opened, since getline then fails at once.
  GTEST_SKIP() << "no IPv4 name besides localhost in /etc/hosts";
}

TEST(HostResolver, NumericTextsOfLoopback) {
  aros::sockaddr_in a = address("127.0.0.1", 123);
  char host[64], service[32];
  EXPECT_EQ(getnameinfo(reinterpret_cast<const aros::sockaddr*>(&a), sizeof a, host,
                        sizeof host, service, sizeof service, NI_NUMERICHOST | NI_NUMERICSERV),
            0);
  EXPECT_STREQ(host, "127.0.0.1");
  EXPECT_STREQ(service, "123");
}

}  // namespace
}  // namespace veltor
