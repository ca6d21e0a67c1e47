// The machine's unpredictable bits: every draw new, every bit free, any length.
#include "aros/entropy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

TEST(Entropy, DrawsNeverRepeatAndEveryBitTakesBothValues) {
  constexpr int DRAWS = 4000;
  std::vector<std::uint64_t> draws(DRAWS);
  std::uint64_t ones = 0, zeros = 0;
  for (std::uint64_t& d : draws) {
    ASSERT_EQ(aros::GetEntropy(&d, sizeof d), 0);
    ones |= d;
    zeros |= ~d;
  }
  EXPECT_EQ(ones, ~std::uint64_t{0});
  EXPECT_EQ(zeros, ~std::uint64_t{0});
  std::sort(draws.begin(), draws.end());
  EXPECT_EQ(std::adjacent_find(draws.begin(), draws.end()), draws.end());
}

// Lengths that are no multiple of a word fill every byte, and nothing past.
TEST(Entropy, FillsExactlyTheLengthAsked) {
  for (unsigned length : {1u, 7u, 9u, 300u}) {
    std::vector<unsigned char> a(length + 1, 0), b(length + 1, 0);
    a[length] = b[length] = 0x5a;
    ASSERT_EQ(aros::GetEntropy(a.data(), length), 0);
    ASSERT_EQ(aros::GetEntropy(b.data(), length), 0);
    EXPECT_EQ(a[length], 0x5a);
    EXPECT_EQ(b[length], 0x5a);
    if (length >= 7) {
      EXPECT_NE(std::memcmp(a.data(), b.data(), length), 0) << length;
    }
  }
}

}  // namespace
