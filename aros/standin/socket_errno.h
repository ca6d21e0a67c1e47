// Where the socket library reports errors: the variables the program named
// with SocketBaseTagList (its own by default).
#pragma once

#include "aros/types.h"

namespace aros::socket_errno {

// Stores a C library error number into the program's error-number variable.
void set_errno(int value);
// Stores a host-lookup error number (HOST_NOT_FOUND, ...).
void set_herrno(LONG value);
// The address of the host-lookup error number, as SBTM_GETREF reports it.
LONG* herrno_ptr();

// Where SocketBaseTagList points the two numbers (null: back to the defaults).
void point_errno(LONG* target);
void point_herrno(LONG* target);

}  // namespace aros::socket_errno
