// Internal checks: a failed check names the file, the line and the condition.
// Not on AROS: every test here is a death test.
#include "diag/check.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace veltor {
namespace {

struct record {
  std::uint32_t magic;
};
constexpr std::uint32_t RECORD_MAGIC = 0x1234abcd;

int two() { return 2; }

TEST(CheckDeathTest, FailedCheckNamesFileLineAndCondition) {
  int line = __LINE__ + 1;
  EXPECT_DEATH(CHECK(two() == 3), "check_test\\.cpp line " + std::to_string(line) +
                                      ":\n  Condition\\(two\\(\\) == 3\\) not true");
  CHECK(two() == 2);  // a check that holds does nothing
}

TEST(CheckDeathTest, WrongRecordAndInternalError) {
  record r{RECORD_MAGIC};
  CHECK_OBJ(&r, RECORD_MAGIC);
  r.magic = 0;
  EXPECT_DEATH(CHECK_OBJ(&r, RECORD_MAGIC), "Condition\\(.*RECORD_MAGIC.*\\) not true");
  record* none = nullptr;
  EXPECT_DEATH(CHECK_OBJ(none, RECORD_MAGIC), "Condition\\(\\(none\\) != nullptr");
  EXPECT_DEATH(INTERNAL_ERROR("no such state"), "check_test\\.cpp line [0-9]+:\n  no such state");
}

}  // namespace
}  // namespace veltor
