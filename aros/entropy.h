// entropy.resource: bits that no one can predict, for the values a request
// carries that a forger must not guess.
#pragma once

#include "aros/types.h"

namespace aros {

// Fills length bytes at buffer with unpredictable bits. Returns 0 when all of
// them are filled, -1 when the machine could not give them (the buffer's
// contents are then undefined). The resource needs no opening by the caller:
// the first call finds it.
LONG GetEntropy(APTR buffer, ULONG length);

}  // namespace aros
