// Devices inside the AROS stand-in: what exec's device calls need of a device,
// and what a device needs of exec to hand a finished request back.
#pragma once

#include <cstdint>

#include "aros/exec.h"

namespace aros {

struct Unit {
  ULONG unit_Number;
};

// A library record of the stand-in's own: its name and version, the rest zero.
inline Library stand_in_library(CONST_STRPTR name, UWORD version) {
  Library lib{};
  lib.lib_Node.ln_Name = const_cast<char*>(name);
  lib.lib_Version = version;
  return lib;
}

struct Device {
  Library dd_Library;
  // Opens unit for the request; 0 on success, an IOERR_ code otherwise.
  BYTE (*dev_Open)(ULONG unit, IORequest* request, ULONG flags);
  // Releases the unit for the request; a request still in progress is dropped.
  void (*dev_Close)(IORequest* request);
  // Carries out the request's command. Returns true when it finished at once
  // (io_Error says how); false when it is in progress and the device will
  // hand it back with reply_io.
  bool (*dev_BeginIO)(IORequest* request);
  // Ends a request in progress with IOERR_ABORTED and hands it back; false
  // when the request was not in progress.
  bool (*dev_AbortIO)(IORequest* request);
  // True while the request is in progress at the device.
  bool (*dev_InProgress)(const IORequest* request);
};

// exec: a request sent with SendIO has finished; it is queued at its reply
// port and the port's signal is raised.
void reply_io(IORequest* request);
// exec: the finished requests queued at port and not yet collected.
ULONG pending_at(const MsgPort* port);

// timer.device, the one device of this machine.
extern Device timer_device;
namespace timer {
// Hands back every timed wait whose time has come.
void complete_due();
// The delay-clock time (machine::delay_clock_ns) of the earliest wait in
// progress, or -1 when none is.
std::int64_t next_deadline_ns();
}  // namespace timer

}  // namespace aros
