// The tests' scratch directories: each test has its own, its death tests'
// children write into it, and it goes when the test ends, however it ends.
// Not on AROS: death tests' children and a second run of the program.
#include "tests/support/files.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace veltor::testing {
namespace {

namespace fs = std::filesystem;

bool write_file(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "w");
  return f != nullptr && std::fclose(f) == 0;
}

TEST(ScratchDirectory, IsTheTestsOwnAndItsDeathTestsWriteIntoIt) {
  fs::path dir = fs::path(temp_path("a")).parent_path();
  EXPECT_TRUE(fs::is_directory(dir));
  EXPECT_NE(dir.filename().string().find("ScratchDirectory.IsTheTestsOwn"), std::string::npos);
  EXPECT_EXIT(std::exit(write_file(temp_path("forked")) ? 0 : 1), ::testing::ExitedWithCode(0),
              "");
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(write_file(temp_path("fresh")) ? 0 : 1), ::testing::ExitedWithCode(0),
              "");
  GTEST_FLAG_SET(death_test_style, "fast");
  EXPECT_TRUE(fs::exists(dir / "forked"));
  EXPECT_TRUE(fs::exists(dir / "fresh"));
}

// Run only by the next test, in a program of their own: tests that write
// scratch files and then pass, fail and have a death test's child die.
bool helping() { return std::getenv("VELTOR_SCRATCH_HELPER") != nullptr; }

TEST(ScratchHelper, Passes) {
  if (!helping()) GTEST_SKIP();
  EXPECT_TRUE(write_file(temp_path("file")));
}

TEST(ScratchHelper, Fails) {
  if (!helping()) GTEST_SKIP();
  ASSERT_TRUE(write_file(temp_path("file")));
  ADD_FAILURE() << "as it should";
}

TEST(ScratchHelper, ChildDies) {
  if (!helping()) GTEST_SKIP();
  EXPECT_DEATH(
      {
        write_file(temp_path("child"));
        std::abort();
      },
      "");
}

TEST(ScratchDirectory, IsRemovedWhenTheTestEndsAnyWay) {
  fs::path tmp = temp_path("tmp");
  fs::create_directories(tmp);
  std::string self = fs::read_symlink("/proc/self/exe").string();
  std::string command = "TEST_TMPDIR='" + tmp.string() + "' VELTOR_SCRATCH_HELPER=1 '" + self +
                        "' --gtest_filter='ScratchHelper.*' > '" + tmp.string() + ".out' 2>&1";
  EXPECT_NE(std::system(command.c_str()), 0);  // one of them fails
  EXPECT_NE(read_file(tmp.string() + ".out").find("3 tests"), std::string::npos);
  EXPECT_TRUE(fs::is_empty(tmp)) << fs::directory_iterator(tmp)->path();
}

}  // namespace
}  // namespace veltor::testing
