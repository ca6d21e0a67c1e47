// Basic types of the AROS interface, as the system sees them on 32-bit x86.
// Everything of the AROS interface, and of both its implementations, lives in
// namespace aros, so that nothing clashes with the host's C library.
#pragma once

#include <cstdint>

namespace aros {

using ULONG = std::uint32_t;
using LONG = std::int32_t;
using UWORD = std::uint16_t;
using WORD = std::int16_t;
using UBYTE = std::uint8_t;
using BYTE = std::int8_t;
using BOOL = std::int16_t;
using APTR = void*;
using IPTR = std::uintptr_t;  // an integer that holds a pointer
using STRPTR = char*;
using CONST_STRPTR = const char*;

// Keeps a variable that nothing reads (the version tag) in the program. ELF
// linkers that drop unused sections need "retain" as well; AROS's linker
// drops none and does not know it.
#if defined(__AROS__)
#define AROS_KEEP __attribute__((used))
#else
#define AROS_KEEP __attribute__((used, retain))
#endif

// On AROS, a C++ library header can bring exec's own types header, which
// makes these names macros, in before this one (GoogleTest's do, in the test
// program): they are declared here with the macros put aside.
#pragma push_macro("FALSE")
#pragma push_macro("TRUE")
#pragma push_macro("TAG_END")
#pragma push_macro("TAG_USER")
#undef FALSE
#undef TRUE
#undef TAG_END
#undef TAG_USER

constexpr BOOL FALSE = 0;
constexpr BOOL TRUE = 1;

// Tag lists: (tag, value) pairs ended by TAG_END.
struct TagItem {
  ULONG ti_Tag;
  IPTR ti_Data;
};
constexpr ULONG TAG_END = 0;
constexpr ULONG TAG_USER = 0x80000000u;

#pragma pop_macro("TAG_USER")
#pragma pop_macro("TAG_END")
#pragma pop_macro("TRUE")
#pragma pop_macro("FALSE")

}  // namespace aros
