// The socket library's error reporting: by default into the C library's errno
// and a host-lookup error number of the library's own; SocketBaseTagList can
// point either elsewhere.
#include "aros/standin/socket_errno.h"

#include <cerrno>

namespace aros::socket_errno {
namespace {

LONG library_herrno;
LONG* errno_target;  // null: the C library's errno
LONG* herrno_target = &library_herrno;

}  // namespace

void set_errno(int value) {
  if (errno_target != nullptr)
    *errno_target = value;
  else
    errno = value;
}

void set_herrno(LONG value) { *herrno_target = value; }

LONG* herrno_ptr() { return herrno_target; }

void point_errno(LONG* target) { errno_target = target; }

void point_herrno(LONG* target) { herrno_target = target != nullptr ? target : &library_herrno; }

}  // namespace aros::socket_errno
