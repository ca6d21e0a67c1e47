// exec.library: library handles by name and version, resources, and
// zero-filled memory.
// Not on AROS: the stand-in's own exec, with the libraries and resources it has.
#include "aros/exec.h"

#include <gtest/gtest.h>

#include <cstring>

namespace aros {
namespace {

// The version asked for is a minimum. utility.library opens for 33 and for 0 but not for 99, and
// bsdsocket.library opens for 4 but not for 5. Names must match in case, so UTILITY.LIBRARY is not
// found even at version 0.
TEST(OpenLibrary, ByNameAndLowestVersion) {
  const struct {
    const char* name;
    ULONG version;
    bool found;
  } cases[] = {
      {"utility.library", 33, true},   {"utility.library", 0, true},
      {"utility.library", 99, false},  {"bsdsocket.library", 4, true},
      {"bsdsocket.library", 5, false}, {"dos.library", 36, true},
      {"exec.library", 36, true},      {"nonesuch.library", 0, false},
      {"UTILITY.LIBRARY", 0, false},
  };
  for (const auto& c : cases) {
    Library* lib = OpenLibrary(c.name, c.version);
    EXPECT_EQ(lib != nullptr, c.found) << c.name << " " << c.version;
    if (lib != nullptr) {
      EXPECT_STREQ(lib->lib_Node.ln_Name, c.name);
      EXPECT_GE(lib->lib_Version, c.version);
      CloseLibrary(lib);
    }
  }
  EXPECT_EQ(OpenLibrary(nullptr, 0), nullptr);
}

TEST(OpenLibrary, OpensAreCountedUntilClosed) {
  Library* first = OpenLibrary("utility.library", 33);
  Library* second = OpenLibrary("utility.library", 33);
  ASSERT_EQ(first, second);
  // The count is read while both opens are held and then compared with itself less one, so opens
  // held elsewhere do not upset the test. Reading it again through first is valid because that
  // open is still held.
  UWORD open = first->lib_OpenCnt;
  CloseLibrary(second);
  EXPECT_EQ(first->lib_OpenCnt, open - 1);
  CloseLibrary(first);
  CloseLibrary(nullptr);  // nothing to close
}

TEST(OpenResource, OnlyTheBatteryClock) {
  EXPECT_NE(OpenResource("battclock.resource"), nullptr);
  EXPECT_EQ(OpenResource("misc.resource"), nullptr);
  EXPECT_EQ(OpenResource(nullptr), nullptr);
}

TEST(AllocVec, ClearedBlocks) {
  auto* block = static_cast<unsigned char*>(AllocVec(64, MEMF_ANY | MEMF_CLEAR));
  ASSERT_NE(block, nullptr);
  unsigned char zeros[64] = {};
  EXPECT_EQ(std::memcmp(block, zeros, sizeof zeros), 0);
  FreeVec(block);
  // A size of zero yields null rather than an empty block, so a caller sees the same result as for
  // a failed allocation.
  EXPECT_EQ(AllocVec(0, MEMF_CLEAR), nullptr);
  FreeVec(nullptr);
}

}  // namespace
}  // namespace aros
