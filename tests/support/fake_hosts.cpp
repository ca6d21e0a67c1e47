/*
 * Answers host-name look-ups from a table, through a function put in place of the backend's
 * host_by_name. A look-up turns the name's dotted addresses into bytes and returns a hostent
 * pointing into one static record. Table and record are shared file-wide, so each successful
 * look-up overwrites the previous answer, and constructing another fake_hosts replaces the names.
 */
#include "tests/support/fake_hosts.h"

#include <array>
#include <cstdio>

#include "aros/standin/socket_errno.h"

namespace veltor::testing {
namespace {

fake_hosts::table names_in_use;

// The answer of the last look-up, in the library's layout.
struct answer {
  std::string name;
  std::vector<std::array<char, 4>> addresses;
  std::vector<char*> address_list;
  char* no_aliases[1] = {nullptr};
  aros::hostent entry;
} last;

std::array<char, 4> address_bytes(const std::string& dotted) {
  // Parts that sscanf can't read stay 0: "10.1" gives 10, 1, 0, 0.
  unsigned b[4] = {};
  std::sscanf(dotted.c_str(), "%u.%u.%u.%u", &b[0], &b[1], &b[2], &b[3]);
  return {static_cast<char>(b[0]), static_cast<char>(b[1]), static_cast<char>(b[2]),
          static_cast<char>(b[3])};
}

aros::hostent* table_host_by_name(const char* name) {
  auto it = name != nullptr ? names_in_use.find(name) : names_in_use.end();
  if (it == names_in_use.end()) {
    aros::socket_errno::set_herrno(aros::HOST_NOT_FOUND);
    return nullptr;
  }
  last.name = it->first;
  last.addresses.clear();
  for (const std::string& ip : it->second) last.addresses.push_back(address_bytes(ip));
  last.address_list.clear();
  // Pointers are taken only after every address is stored, since a growing vector moves its
  // elements and would leave earlier pointers dangling.
  for (auto& a : last.addresses) last.address_list.push_back(a.data());
  last.address_list.push_back(nullptr);
  last.entry = {&last.name[0], last.no_aliases, aros::AF_INET, 4, last.address_list.data()};
  return &last.entry;
}

}  // namespace

fake_hosts::fake_hosts(table names) : lookup_(aros::lookup_backend.host_by_name, table_host_by_name) {
  names_in_use = std::move(names);
}

fake_hosts::~fake_hosts() { names_in_use.clear(); }

void fake_hosts::answer(const std::string& name, std::vector<std::string> addresses) {
  names_in_use[name] = std::move(addresses);
}

void fake_hosts::forget(const std::string& name) { names_in_use.erase(name); }

}  // namespace veltor::testing
