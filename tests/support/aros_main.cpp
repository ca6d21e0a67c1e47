// The test program's start on AROS: every test but the death tests (AROS
// makes no second process to die in), with the socket library opened and
// pointed at errno as the client's start-up does. tools/aros-unit-tests runs
// it once per test file, each run in a process of its own, as the Linux
// tests run each file as a program of its own.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>

#include "aros/bsdsocket.h"
#include "aros/exec.h"

int main(int argc, char** argv) {
  ::testing::GTEST_FLAG(filter) = "-*DeathTest*";
  ::testing::InitGoogleTest(&argc, argv);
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
