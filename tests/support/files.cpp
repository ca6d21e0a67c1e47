// The tests' scratch directories: a listener makes one when a test starts and
// removes it when the test ends. It is named by the test and the process, so
// that ctest can run the tests of one program side by side. A death test's
// child uses its parent's: a forked child has the parent's name, and a child
// that runs the program afresh (death_test_style "threadsafe") names it by
// its parent's process.
#include "tests/support/files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace veltor::testing {
namespace {

namespace fs = std::filesystem;

fs::path scratch;  // the running test's directory; empty between tests

// Parameterised tests have a "/" in their names, which stays out of the path.
fs::path scratch_name(const ::testing::TestInfo& test, long pid) {
  std::string name = std::string("veltor.") + test.test_suite_name() + "." + test.name() + "." +
                     std::to_string(pid);
  for (char& c : name)
    if (c == '/') c = '_';
  return fs::path(::testing::TempDir()) / name;
}

class scratch_directories : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo& test) override {
    scratch = scratch_name(test, ::getpid());
    fs::create_directories(scratch);
  }
  void OnTestEnd(const ::testing::TestInfo&) override {
    std::error_code ignored;
    fs::remove_all(scratch, ignored);
    scratch.clear();
  }
};

// Installed before main, in every test program that names a scratch file.
const bool installed = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new scratch_directories);
  return true;
}();

}  // namespace

std::string temp_path(const std::string& what) {
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  if (test == nullptr) {
    std::fprintf(stderr, "temp_path(\"%s\") outside a test\n", what.c_str());
    std::abort();
  }
  if (scratch.empty()) scratch = scratch_name(*test, ::getppid());  // a fresh death-test child
  return (scratch / what).string();
}

std::string read_file(const std::string& path) {
  std::string text;
  if (std::FILE* f = std::fopen(path.c_str(), "r")) {
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
    std::fclose(f);
  }
  return text;
}

std::string source_path(const std::string& relative) {
  if (const char* env = std::getenv("VELTOR_SOURCE")) return std::string(env) + "/" + relative;
  std::string here = __FILE__;  // .../tests/support/files.cpp
  return here.substr(0, here.size() - std::string("tests/support/files.cpp").size()) + relative;
}

}  // namespace veltor::testing
