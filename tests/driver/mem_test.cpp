// Tracked memory: zero fill and rounding, the list kept right through
// releases at the head, the tail and the middle, and the release reports.
#include "driver/mem.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "diag/ocx_stdio.h"

namespace veltor {
namespace {

// The reports go to the debug channel, which is bound for the whole program.
class Mem : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { EnableDebug(); }
  void TearDown() override { freeall(); }

  // What the calls in f wrote on the debug channel.
  template <typename F>
  static std::string reports(F f) {
    ::testing::internal::CaptureStdout();
    f();
    return ::testing::internal::GetCapturedStdout();
  }

  static std::string not_found(const void* address) {
    char text[100];
    std::snprintf(text, sizeof text, "Mememory deallocation error (address not found) address (%llx)\n",
                  static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(address)));
    return text;
  }
};

TEST_F(Mem, BlocksAreZeroFilledAndRoundedToFour) {
  for (std::size_t size : {1u, 5u, 8u, 13u}) {
    auto* p = static_cast<unsigned char*>(allocmem(size));
    ASSERT_NE(p, nullptr);
    std::size_t rounded = (size + 3) / 4 * 4;
    for (std::size_t i = 0; i < rounded; i++) EXPECT_EQ(p[i], 0) << "size " << size;
    p[rounded - 1] = 0xff;  // the whole rounded size is the caller's (ASan checks)
  }
}

// Releasing in any order keeps every other block tracked: each can still be
// given back without a report, and freeall takes what is left.
TEST_F(Mem, ReleasesAtHeadMiddleAndTailKeepTheList) {
  std::vector<void*> b;
  for (int i = 0; i < 5; i++) b.push_back(allocmem(4));
  EXPECT_EQ(reports([&] {
              freemem(b[0]);  // the head
              freemem(b[4]);  // the tail: b[3] becomes the tail
              b[4] = allocmem(4);  // appended after b[3]
              freemem(b[2]);  // the middle
              freemem(b[4]);
              freemem(b[1]);
            }),
            "");
  EXPECT_EQ(reports([&] { freemem(b[3]); }), "") << "the last block of the list";
  void* again = allocmem(4);  // the list is empty and works again
  EXPECT_EQ(reports([&] { freemem(again); }), "");
}

TEST_F(Mem, BadReleasesAreReportedAndChangeNothing) {
  void* a = allocmem(4);
  void* b = allocmem(4);
  EXPECT_EQ(reports([&] { freemem(a); }), "");
  EXPECT_EQ(reports([&] { freemem(a); }), not_found(a));
  EXPECT_EQ(reports([&] { freemem(nullptr); }), "Mememory deallocation error (list) address (0)\n");
  int unknown = 0;
  EXPECT_EQ(reports([&] { freemem(&unknown); }), not_found(&unknown));
  EXPECT_EQ(reports([&] { freemem(b); }), "") << "b is still tracked";
  EXPECT_EQ(reports([&] { freemem(b); }), not_found(b)) << "the list is empty";
}

TEST_F(Mem, FreeallWithoutListAndReleaseAfterIt) {
  freeall();  // before any allocation: nothing happens
  EXPECT_EQ(reports([] { freeall(); }), "");
  allocmem(4);
  freeall();
  int unknown = 0;
  EXPECT_EQ(reports([&] { freemem(&unknown); }), "Mememory deallocation error (list) address (0)\n");
}

// A size AllocVec cannot take is refused, never handed out as a smaller block.
TEST_F(Mem, SizeBeyondTheSystemsIsRefused) {
  std::size_t huge = SIZE_MAX - 1;
  void* p = nullptr;
  std::string text = reports([&] { p = allocmem(huge); });
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(text, "Mememory allocation error (memory) with size (" + std::to_string(huge) + ")\n");
  EXPECT_NE(allocmem(4), nullptr) << "the next allocation works";
}

// A text copy is a tracked block of its own: it can be given back alone.
TEST_F(Mem, TextCopyIsATrackedBlockOfItsOwn) {
  const char text[] = "ntp.example";
  char* copy = allocstr(text);
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, text);
  EXPECT_STREQ(copy, text);
  EXPECT_STREQ(allocstr(""), "");
  EXPECT_EQ(reports([&] { freemem(copy); }), "");
}

}  // namespace
}  // namespace veltor
