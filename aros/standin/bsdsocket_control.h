// The control messages that recvmsg hands back, rewritten from the host's
// layout into the library's: 12-byte headers, each message starting at a
// multiple of 4 bytes of the caller's buffer.
#pragma once

#include "aros/bsdsocket.h"

namespace aros {

class control_writer {
 public:
  control_writer(void* buffer, ULONG capacity)
      : buf_(static_cast<UBYTE*>(buffer)), cap_(capacity) {}

  // Appends one message. One that does not fit whole is left out, and so is
  // every one after it: the caller learns it through truncated().
  void add(LONG level, LONG type, const void* data, ULONG len);

  ULONG used() const { return used_; }  // bytes written, padding included
  bool truncated() const { return truncated_; }

 private:
  UBYTE* buf_;
  ULONG cap_;
  ULONG used_ = 0;
  bool truncated_ = false;
};

}  // namespace aros
