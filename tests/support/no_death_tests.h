// For a test program on a system that cannot run death tests (AROS has no
// second process to die in): the death assertions still compile their
// statement and run nothing; the program leaves the death tests (suites named
// ...DeathTest) out. A test that still reaches a death assertion would pass
// having checked nothing, so reaching one fails the test and names it on a
// line of its own, which tools/aros-unit-tests counts: such a test moves its
// death cases into a ...DeathTest suite, or skips here and says why.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>

#if !GTEST_HAS_DEATH_TEST
#undef EXPECT_DEATH
#undef ASSERT_DEATH
#undef EXPECT_EXIT
#undef ASSERT_EXIT

namespace veltor::testing {
inline void death_assertion_reached(const char* file, int line) {
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  std::printf("Death assertion compiled out: %s.%s (%s line %d)\n",
              test != nullptr ? test->test_suite_name() : "?",
              test != nullptr ? test->name() : "?", file, line);
  ADD_FAILURE_AT(file, line) << "a death assertion in a test that runs here checks nothing";
}
}  // namespace veltor::testing

// Takes a streamed message after it, as the real assertions do.
// The ASSERT_ forms leave the test there, as a fatal failure does.
#define VELTOR_NO_DEATH_TEST(statement, then)                       \
  GTEST_AMBIGUOUS_ELSE_BLOCKER_                                     \
  if (true) {                                                       \
    if (false) {                                                    \
      statement;                                                    \
    }                                                               \
    ::veltor::testing::death_assertion_reached(__FILE__, __LINE__); \
    then;                                                           \
  } else                                                            \
    ::testing::Message()
#define EXPECT_DEATH(statement, matcher) VELTOR_NO_DEATH_TEST(statement, (void)0)
#define ASSERT_DEATH(statement, matcher) VELTOR_NO_DEATH_TEST(statement, return)
#define EXPECT_EXIT(statement, predicate, matcher) VELTOR_NO_DEATH_TEST(statement, (void)0)
#define ASSERT_EXIT(statement, predicate, matcher) VELTOR_NO_DEATH_TEST(statement, return)

namespace testing {
// What the tests name as the exit predicate; never called here.
struct ExitedWithCode {
  explicit ExitedWithCode(int) {}
  bool operator()(int) const { return false; }
};
}  // namespace testing
#endif
