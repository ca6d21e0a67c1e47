// Output channels and failure reporting. Every write of the system goes to one
// of three channels and is flushed at once.
#pragma once

#include <cstddef>

namespace veltor {

// The output context. No context object exists: every caller passes null.
struct ocx;

enum ocx_chan {
  OCX_DIAG = 0,   // standard error, always
  OCX_TRACE = 1,  // the trace file; discarded until ArgTracefile opens one
  OCX_DEBUG = 2,  // standard output; discarded until EnableDebug
};

void Put(ocx* o, int chan, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
void PutHex(ocx* o, int chan, const void* ptr, int len);
[[noreturn]] void Fail(ocx* o, int err, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));
void EnableDebug();
void ArgTracefile(const char* path);

}  // namespace veltor
