// The program's one task, inside the AROS stand-in: its signal bits, which a
// host signal handler may raise at any time, and a descriptor that becomes
// readable whenever a signal is raised, so that a blocking wait can wake.
#pragma once

#include "aros/types.h"

namespace aros::task {

// Sets signal bits; safe inside a host signal handler.
void raise(ULONG mask);
// Returns the bits of mask that are set and clears them.
ULONG take(ULONG mask);
// Returns the bits currently set, without clearing them.
ULONG peek();
// Allocates a free signal bit (16 to 31) for a message port; -1 when none is left.
BYTE alloc_signal();
void free_signal(BYTE bit);
// A descriptor that is readable while a raise has not been consumed; wait on
// it with the host's poll, then call drain_wake before looking at the bits.
int wake_fd();
void drain_wake();

}  // namespace aros::task
