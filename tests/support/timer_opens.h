// How many opens of timer.device are not yet closed: what a test reads to
// see that a run gives back every request it made (the stand-in's device
// record holds the count).
#pragma once

#include "aros/exec.h"
#include "aros/standin/device.h"
#include "aros/timer.h"

namespace veltor::testing {

inline int timer_opens() {
  aros::MsgPort* port = aros::CreatePort(nullptr, 0);
  aros::IORequest* request = aros::CreateExtIO(port, sizeof(aros::timerequest));
  int count = -1;
  if (aros::OpenDevice("timer.device", aros::UNIT_MICROHZ, request, 0) == 0)
    count = request->io_Device->dd_Library.lib_OpenCnt - 1;
  aros::CloseDevice(request);
  aros::DeleteExtIO(request);
  aros::DeletePort(port);
  return count;
}

}  // namespace veltor::testing
