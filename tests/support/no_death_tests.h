// For a test program on a system that cannot run death tests (AROS has no
// second process to die in): the death assertions still compile their
// statement, and check nothing; the program leaves the death tests out.
#pragma once

#include <gtest/gtest.h>

#if !GTEST_HAS_DEATH_TEST
#undef EXPECT_DEATH
#undef ASSERT_DEATH
#undef EXPECT_EXIT
#undef ASSERT_EXIT
// Takes a streamed message after it, as the real assertions do.
#define VELTOR_NO_DEATH_TEST(statement) \
  GTEST_AMBIGUOUS_ELSE_BLOCKER_         \
  if (true) {                           \
    if (false) {                        \
      statement;                        \
    }                                   \
  } else                                \
    ::testing::Message()
#define EXPECT_DEATH(statement, matcher) VELTOR_NO_DEATH_TEST(statement)
#define ASSERT_DEATH(statement, matcher) VELTOR_NO_DEATH_TEST(statement)
#define EXPECT_EXIT(statement, predicate, matcher) VELTOR_NO_DEATH_TEST(statement)
#define ASSERT_EXIT(statement, predicate, matcher) VELTOR_NO_DEATH_TEST(statement)

namespace testing {
// What the tests name as the exit predicate; never called here.
struct ExitedWithCode {
  explicit ExitedWithCode(int) {}
  bool operator()(int) const { return false; }
};
}  // namespace testing
#endif
