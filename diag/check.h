// Internal checks: broken preconditions and impossible states end the program
// with a report naming the source file, the line and the failed condition.
// The checks are always on; NDEBUG does not remove them.
#pragma once

#include <cstdint>

namespace veltor {

[[noreturn]] void check_failed(const char* file, int line, const char* func,
                               const char* cond);
[[noreturn]] void internal_error(const char* file, int line, const char* func,
                                 const char* text);

}  // namespace veltor

// CHECK(cond): cond must hold.
#define CHECK(cond)                                                        \
  do {                                                                     \
    if (!(cond)) ::veltor::check_failed(__FILE__, __LINE__, __func__, #cond); \
  } while (0)

// CHECK_OBJ(ptr, magic): ptr is a live record of the type tagged magic.
#define CHECK_OBJ(ptr, tag) CHECK((ptr) != nullptr && (ptr)->magic == (tag))

// INTERNAL_ERROR(text): an impossible state, reported with its own text.
#define INTERNAL_ERROR(text) ::veltor::internal_error(__FILE__, __LINE__, __func__, text)
