// The test program's start on AROS. On Linux every test file is a program of
// its own, so no test sees another file's module state; here one program holds
// them all, so it runs each test suite in a process of its own: started
// without a filter, it starts itself once per suite (death tests left out) and
// sums up; started with a filter, it runs those tests with the socket library
// opened and pointed at errno as the client's start-up does.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "aros/bsdsocket.h"
#include "aros/exec.h"

namespace {

bool has_filter(int argc, char** argv) {
  for (int i = 1; i < argc; i++)
    if (std::strncmp(argv[i], "--gtest_filter=", 15) == 0) return true;
  return false;
}

int run_filtered() {
  aros::SocketBase = aros::OpenLibrary("bsdsocket.library", 4);
  if (aros::SocketBase == nullptr) {
    std::printf("no TCP/IP stack running\n");
    return 20;
  }
  const aros::TagItem point[] = {
      {aros::SBTM_SETVAL(aros::SBTC_ERRNOLONGPTR), reinterpret_cast<aros::IPTR>(&errno)},
      {}};  // the end of the list (AROS's headers make TAG_END a macro here)
  aros::SocketBaseTagList(point);
  int result = RUN_ALL_TESTS();
  aros::CloseLibrary(aros::SocketBase);
  return result;
}

// Every suite in a process of its own; the summary in GoogleTest's words.
int run_each_suite(const char* program) {
  const ::testing::UnitTest& all = *::testing::UnitTest::GetInstance();
  int passed = 0;
  std::string failed;
  for (int i = 0; i < all.total_test_suite_count(); i++) {
    const ::testing::TestSuite& suite = *all.GetTestSuite(i);
    const std::string name = suite.name();
    if (name.find("DeathTest") != std::string::npos) continue;  // no second process here
    const std::string command = std::string(program) + " --gtest_filter=" + name + ".*";
    std::fflush(stdout);
    if (std::system(command.c_str()) == 0)
      passed += suite.total_test_count();
    else
      failed += "[  FAILED  ] " + name + "\n";
  }
  std::printf("[==========] every suite in a process of its own\n");
  std::printf("[  PASSED  ] %d tests.\n%s", passed, failed.c_str());
  return failed.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const bool filtered = has_filter(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return filtered ? run_filtered() : run_each_suite(argv[0]);
}
