// Tracked memory: every record of the system is taken from here, zero-filled,
// and everything is given back at once by the exit handler.
#pragma once

#include <cstddef>

#include "diag/check.h"

namespace veltor {

void* allocmem(std::size_t size);
void freemem(void* address);
void freeall();
// A tracked copy of text, or null (reported like any allocation) without room.
char* allocstr(const char* text);

}  // namespace veltor

// ALLOC_RECORD(ptr, tag): points ptr at a new zero-filled record with its magic
// set; a failed allocation is a fatal internal error of the calling module.
#define ALLOC_RECORD(ptr, tag)                                          \
  do {                                                                  \
    (ptr) = static_cast<decltype(ptr)>(::veltor::allocmem(sizeof *(ptr))); \
    CHECK((ptr) != nullptr);                                            \
    (ptr)->magic = (tag);                                               \
  } while (0)

// FREE_RECORD(ptr): clears the tag, gives the block back and forgets it.
#define FREE_RECORD(ptr)          \
  do {                            \
    (ptr)->magic = 0;             \
    ::veltor::freemem(ptr);       \
    (ptr) = nullptr;              \
  } while (0)
