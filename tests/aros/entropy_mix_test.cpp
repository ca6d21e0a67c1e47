// The E-clock mix that stands in for entropy.resource on an AROS without it:
// no draw repeats, and every bit takes both values.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#if defined(__AROS__)
#include "aros/amiga/entropy_mix.h"
#endif

namespace {

TEST(EntropyMix, DrawsNeverRepeatAndEveryBitTakesBothValues) {
#if defined(__AROS__)
  constexpr int DRAWS = 2000;
  std::vector<std::uint64_t> draws(DRAWS);
  std::uint64_t ones = 0, zeros = 0;
  for (std::uint64_t& d : draws) {
    ASSERT_EQ(aros::amiga::clock_mixed_bits(&d, sizeof d), 0);
    ones |= d;
    zeros |= ~d;
  }
  EXPECT_EQ(ones, ~std::uint64_t{0});
  EXPECT_EQ(zeros, ~std::uint64_t{0});
  std::sort(draws.begin(), draws.end());
  EXPECT_EQ(std::adjacent_find(draws.begin(), draws.end()), draws.end());
#else
  GTEST_SKIP() << "the E-clock mix is AROS's; Linux has getrandom";
#endif
}

}  // namespace
