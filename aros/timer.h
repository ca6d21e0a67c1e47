// timer.device: the system clock (local time since 1978-01-01 00:00:00) and
// timed waits.
#pragma once

#include "aros/exec.h"

namespace aros {

struct timeval {
  ULONG tv_secs;
  ULONG tv_micro;
};

struct timerequest {
  IORequest tr_node;
  timeval tr_time;
};

constexpr ULONG UNIT_MICROHZ = 0;

constexpr UWORD TR_ADDREQUEST = 9;   // wait for tr_time
constexpr UWORD TR_GETSYSTIME = 10;  // read the system clock into tr_time
constexpr UWORD TR_SETSYSTIME = 11;  // set the system clock to tr_time

}  // namespace aros
