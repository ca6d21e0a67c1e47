/*
 * Checks SA_Equal() with variants of one loopback address, in both argument orders, and its aborts
 * on null or short arguments.
 */
#include "net/suckaddr.h"

#include <gtest/gtest.h>

#include "tests/net/loopback.h"

namespace veltor {
namespace {

using testing::loopback_address;

TEST(SAEqual, ComparesFamilyAddressAndPortOnly) {
  const aros::sockaddr_in base = loopback_address(123);
  aros::sockaddr_in other_port = base, other_len = base, other_addr = base, zeros = base;
  other_port.sin_port = aros::port_to_net(124);
  other_len.sin_len = 0;
  // Flips one bit of the address, whichever way the machine orders its bytes.
  other_addr.sin_addr.s_addr ^= 0x01000000u;
  zeros.sin_zero[3] = 9;
  aros::sockaddr_in v6a = base, v6b = base, mixed = base;
  // These two are identical, yet must compare unequal: a shared family does not count as a match
  // when it is AF_INET6.
  v6a.sin_family = v6b.sin_family = aros::AF_INET6;
  mixed.sin_family = 7;
  struct {
    const char* what;
    const aros::sockaddr_in* other;
    const aros::sockaddr_in* first;
    int equal;
  } cases[] = {
      {"same", &base, &base, 1},
      {"port differs", &other_port, &base, 0},
      {"length byte differs", &other_len, &base, 1},
      {"trailing bytes differ", &zeros, &base, 1},
      {"address differs", &other_addr, &base, 0},
      {"families differ", &mixed, &base, 0},
      {"two equal IPv6 addresses", &v6a, &v6b, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SA_Equal(c.first, 16, c.other, 16), c.equal) << c.what;
    // A length above the 16 bytes of a sockaddr_in is accepted and must not change the result.
    EXPECT_EQ(SA_Equal(c.other, 128, c.first, 16), c.equal) << c.what;
  }
}

TEST(SAEqualDeathTest, NullOrShortAddressesAreInternalErrors) {
  const aros::sockaddr_in a = loopback_address(123);
  EXPECT_DEATH(SA_Equal(nullptr, 16, &a, 16), "sa1 != nullptr");
  EXPECT_DEATH(SA_Equal(&a, 16, nullptr, 16), "sa2 != nullptr");
  // 15 is one byte short of a sockaddr_in.
  EXPECT_DEATH(SA_Equal(&a, 15, &a, 16), "sl1 >= sizeof");
  EXPECT_DEATH(SA_Equal(&a, 16, &a, 8), "sl2 >= sizeof");
}

}  // namespace
}  // namespace veltor
