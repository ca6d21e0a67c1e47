// The files of dos.library's Open on the stand-in, for the Write that the
// process's standard streams share (aros/standin/dos_streams.cpp).
#pragma once

#include "aros/dos.h"

namespace aros::files {

// Write on a handle that is not a standard stream: a file of Open's, or
// -1 with EBADF.
LONG write(BPTR file, const void* buffer, LONG length);

}  // namespace aros::files
