// Socket address comparison: the same IPv4 address and port. The length
// byte and the trailing zero bytes do not count.
#include "net/suckaddr.h"

#include <cstring>

#include "diag/check.h"

namespace veltor {

int SA_Equal(const void* sa1, aros::socklen_t sl1, const void* sa2, aros::socklen_t sl2) {
  CHECK(sa1 != nullptr);
  CHECK(sa2 != nullptr);
  CHECK(sl1 >= sizeof(aros::sockaddr));
  CHECK(sl2 >= sizeof(aros::sockaddr));
  aros::sockaddr g1, g2;
  std::memcpy(&g1, sa1, sizeof g1);
  std::memcpy(&g2, sa2, sizeof g2);
  if (g1.sa_family != g2.sa_family) return 0;
  if (g1.sa_family != aros::AF_INET) return 0;

  CHECK(sl1 >= sizeof(aros::sockaddr_in));
  CHECK(sl2 >= sizeof(aros::sockaddr_in));
  aros::sockaddr_in a1, a2;
  std::memcpy(&a1, sa1, sizeof a1);
  std::memcpy(&a2, sa2, sizeof a2);
  if (a1.sin_port != a2.sin_port) return 0;
  return a1.sin_addr.s_addr == a2.sin_addr.s_addr ? 1 : 0;
}

}  // namespace veltor
