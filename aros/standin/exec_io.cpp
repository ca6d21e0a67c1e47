// exec.library: signals, message ports and device input/output, with the
// link-library helpers that build ports and requests. A request sent with
// SendIO comes back queued at its reply port with the port's signal raised;
// Wait is where the task blocks, on the host until a signal is raised or the
// earliest timed wait of timer.device is due.
#include <poll.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "aros/exec.h"
#include "aros/standin/device.h"
#include "aros/standin/fixed_list.h"
#include "aros/standin/host_ns.h"
#include "aros/standin/machine.h"
#include "aros/standin/task.h"

namespace aros {
namespace {

// Requests handed back and not yet collected by WaitIO (or released). The
// program has a few requests at a time, each handed back at most once before
// it is collected.
constexpr std::size_t REPLIES_MAX = 64;
fixed_list<IORequest*, REPLIES_MAX> replies;

bool take_reply(IORequest* request) {
  auto it = std::find(replies.begin(), replies.end(), request);
  if (it == replies.end()) return false;
  replies.erase(it);
  MsgPort* port = request->io_Message.mn_ReplyPort;
  if (port != nullptr && pending_at(port) == 0)
    task::take(1u << port->mp_SigBit);  // nothing left at the port to signal
  return true;
}

void forget_replies_to(const MsgPort* port) {
  replies.erase(std::remove_if(replies.begin(), replies.end(),
                               [port](IORequest* r) { return r->io_Message.mn_ReplyPort == port; }),
                replies.end());
}

Device* find_device(CONST_STRPTR name) {
  if (std::strcmp(name, timer_device.dd_Library.lib_Node.ln_Name) == 0) return &timer_device;
  return nullptr;
}

// Blocks until a signal is raised or, when deadline_ns is not below 0, the
// delay clock reaches it.
void block_until(std::int64_t deadline_ns) {
  timespec timeout{};
  timespec* limit = nullptr;
  if (deadline_ns >= 0) {
    std::int64_t left = std::max<std::int64_t>(deadline_ns - machine::delay_clock_ns(), 0);
    timeout = host_ns::to_timespec(left);
    limit = &timeout;
  }
  pollfd wake{task::wake_fd(), POLLIN, 0};
  ::ppoll(&wake, 1, limit, nullptr);  // EINTR: a host signal, looked at by the caller
}

}  // namespace

ULONG pending_at(const MsgPort* port) {
  return static_cast<ULONG>(std::count_if(replies.begin(), replies.end(), [port](IORequest* r) {
    return r->io_Message.mn_ReplyPort == port;
  }));
}

void reply_io(IORequest* request) {
  if (!replies.push_back(request)) table_full("requests handed back and not collected", REPLIES_MAX);
  MsgPort* port = request->io_Message.mn_ReplyPort;
  if (port == nullptr) return;
  task::raise(1u << port->mp_SigBit);
}

// --- Signals -------------------------------------------------------------------

ULONG Wait(ULONG mask) {
  if (mask == 0) return 0;  // nothing could ever end such a wait
  for (;;) {
    task::drain_wake();  // before looking, so that no raise goes unnoticed
    timer::complete_due();
    ULONG received = task::take(mask);
    if (received != 0) return received;
    std::int64_t deadline = timer::next_deadline_ns();
    if (!machine::pass_time_until(deadline)) block_until(deadline);
  }
}

ULONG SetSignal(ULONG values, ULONG mask) {
  ULONG old = task::peek();
  task::take(mask & ~values);
  if ((mask & values) != 0) task::raise(mask & values);
  return old;
}

// --- Message ports and requests ---------------------------------------------------

MsgPort* CreatePort(CONST_STRPTR, LONG) {
  BYTE bit = task::alloc_signal();
  if (bit < 0) return nullptr;
  auto* port = static_cast<MsgPort*>(std::calloc(1, sizeof(MsgPort)));
  if (port == nullptr) {
    task::free_signal(bit);
    return nullptr;
  }
  port->mp_SigBit = static_cast<UBYTE>(bit);
  return port;
}

void DeletePort(MsgPort* port) {
  if (port == nullptr) return;
  forget_replies_to(port);
  task::take(1u << port->mp_SigBit);
  task::free_signal(static_cast<BYTE>(port->mp_SigBit));
  std::free(port);
}

IORequest* CreateExtIO(MsgPort* port, LONG size) {
  if (port == nullptr || size < static_cast<LONG>(sizeof(IORequest))) return nullptr;
  auto* request = static_cast<IORequest*>(std::calloc(1, static_cast<std::size_t>(size)));
  if (request == nullptr) return nullptr;
  request->io_Message.mn_ReplyPort = port;
  request->io_Message.mn_Length = static_cast<UWORD>(size);
  return request;
}

void DeleteExtIO(IORequest* request) {
  if (request == nullptr) return;
  if (request->io_Device != nullptr) request->io_Device->dev_AbortIO(request);
  take_reply(request);
  std::free(request);
}

// --- Devices -------------------------------------------------------------------

BYTE OpenDevice(CONST_STRPTR name, ULONG unit, IORequest* request, ULONG flags) {
  if (request == nullptr) return IOERR_OPENFAIL;
  Device* device = name != nullptr ? find_device(name) : nullptr;
  BYTE error = device != nullptr ? device->dev_Open(unit, request, flags) : IOERR_OPENFAIL;
  request->io_Error = error;
  if (error == 0) {
    request->io_Device = device;
    device->dd_Library.lib_OpenCnt++;
  }
  return error;
}

void CloseDevice(IORequest* request) {
  if (request == nullptr || request->io_Device == nullptr) return;
  Device* device = request->io_Device;
  device->dev_Close(request);
  if (device->dd_Library.lib_OpenCnt > 0) device->dd_Library.lib_OpenCnt--;
  request->io_Device = nullptr;
  request->io_Unit = nullptr;
}

void SendIO(IORequest* request) {
  if (request->io_Device == nullptr) {
    request->io_Error = IOERR_OPENFAIL;
    reply_io(request);
    return;
  }
  if (request->io_Device->dev_BeginIO(request)) reply_io(request);
}

BYTE WaitIO(IORequest* request) {
  MsgPort* port = request->io_Message.mn_ReplyPort;
  while (!take_reply(request)) {
    if (request->io_Device == nullptr || !request->io_Device->dev_InProgress(request))
      break;  // never sent, or already collected
    Wait(1u << port->mp_SigBit);
  }
  return request->io_Error;
}

BYTE DoIO(IORequest* request) {
  if (request->io_Device == nullptr) return request->io_Error = IOERR_OPENFAIL;
  if (request->io_Device->dev_BeginIO(request)) return request->io_Error;
  return WaitIO(request);
}

LONG AbortIO(IORequest* request) {
  if (request->io_Device == nullptr) return -1;
  return request->io_Device->dev_AbortIO(request) ? 0 : -1;
}

}  // namespace aros
