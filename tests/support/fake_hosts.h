// Host-name look-ups answered from a table in place of the host's resolver,
// for as long as the object lives: a name maps to its IPv4 addresses in
// dotted form, in the order the look-up returns them (none is allowed). An
// unknown name is not found (HOST_NOT_FOUND).
#pragma once

#include <map>
#include <string>
#include <vector>

#include "aros/standin/net_backend.h"
#include "tests/support/scoped.h"

namespace veltor::testing {

class fake_hosts {
 public:
  using table = std::map<std::string, std::vector<std::string>>;
  explicit fake_hosts(table names);
  ~fake_hosts();
  fake_hosts(const fake_hosts&) = delete;
  fake_hosts& operator=(const fake_hosts&) = delete;

  // Changes the answer for name from the next look-up on, as a name server
  // whose records change; forget makes the name unknown.
  void answer(const std::string& name, std::vector<std::string> addresses);
  void forget(const std::string& name);

 private:
  scoped_replacement<decltype(aros::lookup_ops::host_by_name)> lookup_;
};

}  // namespace veltor::testing
