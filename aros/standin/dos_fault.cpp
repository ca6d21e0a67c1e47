// dos.library's fault codes: the process's last fault (IoErr) and the texts
// that PrintFault and Fault show for them.
#include <cstdio>

#include "aros/dos.h"

namespace aros {
namespace {

LONG last_fault;

struct fault_text {
  LONG code;
  const char* text;
};

constexpr fault_text FAULT_TEXTS[] = {
    {ERROR_NO_FREE_STORE, "not enough memory available"},
    {ERROR_BAD_TEMPLATE, "bad template"},
    {ERROR_BAD_NUMBER, "bad number"},
    {ERROR_REQUIRED_ARG_MISSING, "required argument missing"},
    {ERROR_KEY_NEEDS_ARG, "value after keyword missing"},
    {ERROR_TOO_MANY_ARGS, "wrong number of arguments"},
    {ERROR_UNMATCHED_QUOTES, "unmatched quotes"},
    {ERROR_LINE_TOO_LONG, "argument line invalid or too long"},
    {ERROR_BREAK, "***Break"},
    {ERROR_OBJECT_EXISTS, "object already exists"},
    {ERROR_OBJECT_NOT_FOUND, "object not found"},
    {ERROR_OBJECT_WRONG_TYPE, "object not of required type"},
    {ERROR_DIRECTORY_NOT_EMPTY, "directory not empty"},
    {ERROR_DEVICE_NOT_MOUNTED, "device (or volume) is not mounted"},
    {ERROR_DISK_FULL, "disk is full"},
    {ERROR_WRITE_PROTECTED, "file is write protected"},
    {ERROR_READ_PROTECTED, "file is read protected"},
};

const char* known_text(LONG code) {
  for (const fault_text& f : FAULT_TEXTS)
    if (f.code == code) return f.text;
  return nullptr;
}

// "header: text", or the text alone without a header; a code without a text
// of its own shows its number.
int format_fault(LONG code, CONST_STRPTR header, char* buffer, std::size_t size) {
  const char* sep = header != nullptr ? ": " : "";
  if (header == nullptr) header = "";
  if (const char* text = known_text(code))
    return std::snprintf(buffer, size, "%s%s%s", header, sep, text);
  return std::snprintf(buffer, size, "%s%serror code %ld", header, sep, static_cast<long>(code));
}

}  // namespace

LONG IoErr() { return last_fault; }

LONG SetIoErr(LONG code) {
  LONG old = last_fault;
  last_fault = code;
  return old;
}

LONG Fault(LONG code, CONST_STRPTR header, STRPTR buffer, LONG length) {
  if (buffer == nullptr || length <= 0) return 0;
  buffer[0] = '\0';
  if (code == 0) return 0;
  int n = format_fault(code, header, buffer, static_cast<std::size_t>(length));
  if (n < 0) return 0;
  return n < length ? n : length - 1;  // cut to the buffer
}

BOOL PrintFault(LONG code, CONST_STRPTR header) {
  if (code == 0) return FALSE;
  // Straight to the stream: a header of any length is shown whole.
  if (header != nullptr) std::fprintf(stderr, "%s: ", header);
  if (const char* text = known_text(code))
    std::fprintf(stderr, "%s\n", text);
  else
    std::fprintf(stderr, "error code %ld\n", static_cast<long>(code));
  std::fflush(stderr);
  return TRUE;
}

}  // namespace aros
