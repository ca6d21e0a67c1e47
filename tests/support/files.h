// Scratch files for tests. ctest runs the tests of one program side by side,
// so every name carries the running test's name and the process id.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace veltor::testing {

// A file of the source tree (named by VELTOR_SOURCE, else found from this
// file's own path), such as a test's fixture.
inline std::string source_path(const std::string& relative) {
  if (const char* env = std::getenv("VELTOR_SOURCE")) return std::string(env) + "/" + relative;
  std::string here = __FILE__;
  return here.substr(0, here.size() - std::string("tests/support/files.h").size()) + relative;
}

inline std::string temp_path(const std::string& what) {
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  return ::testing::TempDir() + test->test_suite_name() + "." + test->name() + "." +
         std::to_string(::getpid()) + "." + what;
}

// The whole content of a file; empty when it cannot be read.
inline std::string read_file(const std::string& path) {
  std::string text;
  if (std::FILE* f = std::fopen(path.c_str(), "r")) {
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
    std::fclose(f);
  }
  return text;
}

}  // namespace veltor::testing
