// The socket library's settings as the start-up makes them: where it keeps its
// host-lookup number, and pointing both error numbers at the program's own.
#include <gtest/gtest.h>

#include <cerrno>

#include "aros/bsdsocket.h"
#include "aros/standin/socket_errno.h"

namespace aros {
namespace {

class SocketBaseTags : public ::testing::Test {
 protected:
  void TearDown() override {
    socket_errno::point_errno(nullptr);
    socket_errno::point_herrno(nullptr);
  }
};

TEST_F(SocketBaseTags, ReadThenPointBothNumbers) {
  IPTR herrno_address = 0;
  const TagItem ask[] = {{SBTM_GETREF(SBTC_HERRNOLONGPTR), reinterpret_cast<IPTR>(&herrno_address)},
                         {TAG_END, 0}};
  ASSERT_EQ(SocketBaseTagList(ask), 0u);
  EXPECT_EQ(herrno_address, reinterpret_cast<IPTR>(socket_errno::herrno_ptr()));

  LONG my_errno = 0, my_herrno = 0;
  const TagItem point[] = {{SBTM_SETVAL(SBTC_ERRNOLONGPTR), reinterpret_cast<IPTR>(&my_errno)},
                           {SBTM_SETVAL(SBTC_HERRNOLONGPTR), reinterpret_cast<IPTR>(&my_herrno)},
                           {TAG_END, 0}};
  ASSERT_EQ(SocketBaseTagList(point), 0u);
  socket_errno::set_errno(EAGAIN);
  socket_errno::set_herrno(TRY_AGAIN);
  EXPECT_EQ(my_errno, EAGAIN);
  EXPECT_EQ(my_herrno, TRY_AGAIN);
}

// The result is the 1-based index of the first unknown tag; none after it applies.
TEST_F(SocketBaseTags, FirstUnknownTagByIndex) {
  LONG my_errno = 0;
  const TagItem tags[] = {{SBTM_GETTAG(SBTC_ERRNOLONGPTR), 0},  // known code, unsupported form
                          {SBTM_SETVAL(SBTC_ERRNOLONGPTR), reinterpret_cast<IPTR>(&my_errno)},
                          {TAG_END, 0}};
  EXPECT_EQ(SocketBaseTagList(tags), 1u);
  const TagItem later[] = {{SBTM_SETVAL(SBTC_HERRNOLONGPTR), 0},
                           {TAG_USER | 0x7777, 0},
                           {SBTM_SETVAL(SBTC_ERRNOLONGPTR), reinterpret_cast<IPTR>(&my_errno)},
                           {TAG_END, 0}};
  EXPECT_EQ(SocketBaseTagList(later), 2u);
  errno = 0;
  socket_errno::set_errno(EINTR);
  EXPECT_EQ(my_errno, 0) << "the tag after the unknown one was not applied";
  const TagItem no_answer_place[] = {{SBTM_GETREF(SBTC_HERRNOLONGPTR), 0}, {TAG_END, 0}};
  EXPECT_EQ(SocketBaseTagList(no_answer_place), 1u);
  const TagItem empty[] = {{TAG_END, 0}};
  EXPECT_EQ(SocketBaseTagList(empty), 0u);
}

}  // namespace
}  // namespace aros
