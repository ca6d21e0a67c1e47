// Output channels: standard error, the trace file and standard output. Every
// write goes out whole at once (the trace file is flushed after it, the
// process's streams take it unbuffered), so that output sharing a stream stays
// in program order and nothing is lost at an exit. Standard output and
// standard error are written through the process's own streams, not the C
// library's: on AROS those keep a buffer of each process's for good. A trace
// that cannot be written ends the run, as one that cannot be opened does: a
// run must not pass for traced when its trace is lost. Debug output that
// cannot be written is dropped and the run goes on.
#include "diag/ocx_stdio.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "aros/dos.h"
#include "diag/check.h"
#include "diag/user_break.h"

namespace veltor {
namespace {

// Where a channel's output goes.
enum class sink { none, output, error, file };

sink trace_sink = sink::none;
sink debug_sink = sink::none;
std::FILE* tracefile;  // while trace_sink is sink::file

sink getdst(int chan) {
  switch (chan) {
    case OCX_DIAG: return sink::error;
    case OCX_TRACE: return trace_sink;
    case OCX_DEBUG: return debug_sink;
    default: INTERNAL_ERROR("Unknown output channel");
  }
}

// The text, whole, to its sink; false (with errno) when it could not go.
bool write_text(sink dst, const char* text, std::size_t length) {
  if (dst == sink::file)
    return std::fwrite(text, 1, length, tracefile) == length && std::fflush(tracefile) == 0;
  CHECK(length <= 0x7fffffff);
  const auto size = static_cast<aros::LONG>(length);
  const aros::BPTR stream = dst == sink::output ? aros::StandardOutput() : aros::StandardError();
  return aros::Write(stream, text, size) == size;
}

// Formats by the printf rules and writes the text whole. Most texts fit the
// buffer here; a longer one is formatted again into a block of its own.
bool write_formatted(sink dst, const char* fmt, va_list ap) {
  va_list again;
  va_copy(again, ap);
  char line[256];
  const int length = std::vsnprintf(line, sizeof line, fmt, ap);
  bool written = false;
  if (length >= 0 && static_cast<std::size_t>(length) < sizeof line) {
    written = write_text(dst, line, static_cast<std::size_t>(length));
  } else if (length >= 0) {
    const std::size_t size = static_cast<std::size_t>(length) + 1;
    if (char* text = static_cast<char*>(std::malloc(size))) {
      std::vsnprintf(text, size, fmt, again);
      written = write_text(dst, text, size - 1);
      std::free(text);
    }
  }
  va_end(again);
  return written;
}

bool write_to(sink dst, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
bool write_to(sink dst, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  const bool written = write_formatted(dst, fmt, ap);
  va_end(ap);
  return written;
}

[[noreturn]] void trace_failed() {
  const int error = errno;
  Break_Check();  // a write cut short by the user's break is the break
  // What could not be written is given up, so that the exit handler does not
  // try it again.
  if (trace_sink == sink::file) std::fclose(tracefile);
  tracefile = nullptr;
  trace_sink = sink::none;
  errno = error;
  Fail(nullptr, 1, "Could not write trace file");
}

void debug_failed() {
  if (trace_sink == sink::output) trace_failed();  // standard output carries the trace
  debug_sink = sink::none;
}

}  // namespace

void Put(ocx* o, int chan, const char* fmt, ...) {
  CHECK(o == nullptr);
  const sink dst = getdst(chan);
  if (dst == sink::none) return;
  va_list ap;
  va_start(ap, fmt);
  const bool written = write_formatted(dst, fmt, ap);
  va_end(ap);
  if (written) return;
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
  write_to(sink::error, "Failure: ");
  va_list ap;
  va_start(ap, fmt);
  write_formatted(sink::error, fmt, ap);
  va_end(ap);
  // The report is one line: a message that brings its own line end gets no
  // second one.
  const std::size_t n = std::strlen(fmt);
  if (n == 0 || fmt[n - 1] != '\n') write_to(sink::error, "\n");
  if (e != 0) write_to(sink::error, "errno = %d (%s)\n", e, std::strerror(e));
  std::exit(1);
}

void EnableDebug() { debug_sink = sink::output; }

void ArgTracefile(const char* path) {
  if (trace_sink == sink::file) CHECK(std::fclose(tracefile) == 0);
  tracefile = nullptr;
  trace_sink = sink::none;
  if (path == nullptr) return;
  if (std::strcmp(path, "-") == 0) {
    trace_sink = sink::output;
    return;
  }
  tracefile = std::fopen(path, "w");
  if (tracefile == nullptr) {
    Break_Check();  // the open (of a pipe nobody reads) cut short by the user's break
    Fail(nullptr, 1, "Could not open '%s' for writing", path);
  }
  trace_sink = sink::file;
}

}  // namespace veltor
