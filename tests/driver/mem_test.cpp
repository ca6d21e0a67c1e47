#include "driver/mem.h"

#include <gtest/gtest.h>

namespace veltor {
namespace {

TEST(Mem, ZeroFilled) {
  auto* p = static_cast<unsigned char*>(allocmem(5));
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 8; i++) EXPECT_EQ(p[i], 0);
  freeall();
}

}  // namespace
}  // namespace veltor
