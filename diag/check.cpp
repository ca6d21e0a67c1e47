// Internal checks: the report of a broken precondition, then abort.
#include "diag/check.h"

#include <cstdio>
#include <cstdlib>

namespace veltor {

// The report goes straight to standard error, bypassing the channels: the
// channels themselves use these checks.
void check_failed(const char* file, int line, const char* func, const char* cond) {
  std::fprintf(stderr, "Assert error in %s(), %s line %d:\n  Condition(%s) not true.\n",
               func, file, line, cond);
  std::fflush(stderr);
  std::abort();
}

void internal_error(const char* file, int line, const char* func, const char* text) {
  std::fprintf(stderr, "Internal error in %s(), %s line %d:\n  %s\n", func, file, line,
               text);
  std::fflush(stderr);
  std::abort();
}

}  // namespace veltor
