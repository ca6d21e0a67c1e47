// Output channels: standard error, the trace file and standard output, each
// flushed after every write so that output sharing a stream stays in program
// order and nothing is lost at an exit. A trace that cannot be written ends
// the run, as one that cannot be opened does: a run must not pass for traced
// when its trace is lost. Debug output that cannot be written is dropped and
// the run goes on.
#include "diag/ocx_stdio.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "diag/check.h"
#include "diag/user_break.h"

namespace veltor {
namespace {

std::FILE* tracefile;
std::FILE* debugfile;

std::FILE* getdst(int chan) {
  switch (chan) {
    case OCX_DIAG: return stderr;
    case OCX_TRACE: return tracefile;
    case OCX_DEBUG: return debugfile;
    default: INTERNAL_ERROR("Unknown output channel");
  }
}

[[noreturn]] void trace_failed() {
  const int error = errno;
  Break_Check();  // a write cut short by the user's break is the break
  // What could not be written is given up, so that the exit handler does not
  // try it again.
  if (tracefile != stdout) std::fclose(tracefile);
  tracefile = nullptr;
  errno = error;
  Fail(nullptr, 1, "Could not write trace file");
}

void debug_failed() {
  if (debugfile == tracefile) trace_failed();  // standard output carries the trace
  std::clearerr(debugfile);
  debugfile = nullptr;
}

}  // namespace

void Put(ocx* o, int chan, const char* fmt, ...) {
  CHECK(o == nullptr);
  std::FILE* dst = getdst(chan);
  if (dst == nullptr) return;
  va_list ap;
  va_start(ap, fmt);
  const int written = std::vfprintf(dst, fmt, ap);
  va_end(ap);
  const bool failed = std::fflush(dst) != 0 || written < 0;
  if (!failed) return;
  if (chan == OCX_TRACE) trace_failed();
  if (chan == OCX_DEBUG) debug_failed();
  // Standard error has nowhere to report its own failure.
}

void PutHex(ocx* o, int chan, const void* ptr, int len) {
  CHECK(ptr != nullptr);
  CHECK(len >= 0);
  const auto* bytes = static_cast<const unsigned char*>(ptr);
  for (int i = 0; i < len; i++) Put(o, chan, "%s%x", i == 0 ? "" : " ", bytes[i]);
}

void Fail(ocx* o, int err, const char* fmt, ...) {
  int e = err ? errno : 0;
  CHECK(o == nullptr);
  std::fputs("Failure: ", stderr);
  va_list ap;
  va_start(ap, fmt);
  std::vfprintf(stderr, fmt, ap);
  va_end(ap);
  // The report is one line: a message that brings its own line end gets no
  // second one.
  const std::size_t n = std::strlen(fmt);
  if (n == 0 || fmt[n - 1] != '\n') std::fputs("\n", stderr);
  if (e != 0) std::fprintf(stderr, "errno = %d (%s)\n", e, std::strerror(e));
  std::fflush(stderr);
  std::exit(1);
}

void EnableDebug() { debugfile = stdout; }

void ArgTracefile(const char* path) {
  if (tracefile != nullptr && tracefile != stdout) CHECK(std::fclose(tracefile) == 0);
  tracefile = nullptr;
  if (path == nullptr) return;
  if (std::strcmp(path, "-") == 0) {
    tracefile = stdout;
    return;
  }
  tracefile = std::fopen(path, "w");
  if (tracefile == nullptr) {
    Break_Check();  // the open (of a pipe nobody reads) cut short by the user's break
    Fail(nullptr, 1, "Could not open '%s' for writing", path);
  }
}

}  // namespace veltor
