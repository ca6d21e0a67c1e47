// The bits GetEntropy gives on a system without entropy.resource: the E-clock
// mixed with the system clock. Visible for its test.
#pragma once

#include "aros/types.h"

namespace aros::amiga {

// Fills length bytes at buffer; -1 when timer.device cannot be opened.
LONG clock_mixed_bits(APTR buffer, ULONG length);

}  // namespace aros::amiga
