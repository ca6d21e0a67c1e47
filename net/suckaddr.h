// Socket address comparison.
#pragma once

#include "aros/bsdsocket.h"

namespace veltor {

// 1 when both are the same IPv4 address and port, else 0.
int SA_Equal(const void* sa1, aros::socklen_t sl1, const void* sa2, aros::socklen_t sl2);

}  // namespace veltor
