// Internal checks: the report of a broken precondition, then abort.
#include "diag/check.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "aros/dos.h"

namespace veltor {
namespace {

// The report goes straight to standard error, piece by piece, bypassing the
// channels: the channels themselves use these checks.
void report(std::initializer_list<const char*> pieces) {
  const aros::BPTR stream = aros::StandardError();
  for (const char* piece : pieces)
    aros::Write(stream, piece, static_cast<aros::LONG>(std::strlen(piece)));
}

}  // namespace

void check_failed(const char* file, int line, const char* func, const char* cond) {
  char number[16];
  std::snprintf(number, sizeof number, "%d", line);
  report({"Assert error in ", func, "(), ", file, " line ", number, ":\n  Condition(", cond,
          ") not true.\n"});
  std::abort();
}

void internal_error(const char* file, int line, const char* func, const char* text) {
  char number[16];
  std::snprintf(number, sizeof number, "%d", line);
  report({"Internal error in ", func, "(), ", file, " line ", number, ":\n  ", text, "\n"});
  std::abort();
}

}  // namespace veltor
