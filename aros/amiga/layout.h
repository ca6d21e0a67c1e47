// Checks that a record of the AROS interface is laid out as AROS's own record
// of the same name, so that a pointer to one can be handed over as the other.
// For the mapping's translation units, after AROS's headers.
#pragma once

#include <cstddef>

// The whole record: the same size (a record the system allocates itself).
#define SAME_SIZE(type) \
  static_assert(sizeof(aros::type) == sizeof(::type), #type " differs in size from AROS's")

// One field: at the same offset, of the same size.
#define SAME_FIELD(type, field)                                                 \
  static_assert(offsetof(aros::type, field) == offsetof(::type, field) &&       \
                    sizeof(aros::type::field) == sizeof(::type::field),         \
                #type "." #field " lies elsewhere than in AROS's " #type)
