// The process's standard output and standard error on the stand-in: the C
// library's own streams, each flushed after every write, so that what goes
// through them keeps its place among the program's other writes there. Any
// other handle is a file of Open's (aros/standin/dos_files.cpp).
#include <cerrno>
#include <cstdio>

#include "aros/dos.h"
#include "aros/standin/dos_files.h"

namespace aros {
namespace {

constexpr BPTR STANDARD_OUTPUT = 1;
constexpr BPTR STANDARD_ERROR = 2;

std::FILE* stream_of(BPTR file) {
  if (file == STANDARD_OUTPUT) return stdout;
  if (file == STANDARD_ERROR) return stderr;
  return nullptr;
}

}  // namespace

BPTR StandardOutput() { return STANDARD_OUTPUT; }
BPTR StandardError() { return STANDARD_ERROR; }

LONG Write(BPTR file, const void* buffer, LONG length) {
  std::FILE* stream = stream_of(file);
  if (stream == nullptr) return files::write(file, buffer, length);
  if (length < 0 || (buffer == nullptr && length > 0)) {
    errno = EINVAL;
    return -1;
  }
  const std::size_t size = static_cast<std::size_t>(length);
  if (std::fwrite(buffer, 1, size, stream) == size && std::fflush(stream) == 0) return length;
  // A dos handle keeps no failure: the next write tries afresh.
  std::clearerr(stream);
  return -1;
}

}  // namespace aros
