// Scratch file names for tests. ctest runs the tests of one program side by
// side, so every name carries the running test's name and the process id.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

namespace veltor::testing {

inline std::string temp_path(const std::string& what) {
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  return ::testing::TempDir() + test->test_suite_name() + "." + test->name() + "." +
         std::to_string(::getpid()) + "." + what;
}

}  // namespace veltor::testing
