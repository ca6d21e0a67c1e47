// timer.device: reads and sets the machine's system clock, and times waits on
// the machine's delay clock, which no setting of the system clock moves.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "aros/device.h"
#include "aros/machine.h"
#include "aros/timer.h"

namespace aros {
namespace {

constexpr std::int64_t NS_PER_MICRO = 1000;
// io_Error of a TR_SETSYSTIME that the machine refused (the reason is in errno).
constexpr BYTE TIMERERR_SETFAILED = 1;

struct timed_wait {
  IORequest* request;
  std::int64_t deadline_ns;
};

std::vector<timed_wait> waits;  // TR_ADDREQUESTs in progress
Unit microhz_unit{UNIT_MICROHZ};

timerequest* as_timerequest(IORequest* request) { return reinterpret_cast<timerequest*>(request); }

std::int64_t to_ns(const timeval& tv) {
  return static_cast<std::int64_t>(tv.tv_secs) * machine::NS_PER_SEC +
         static_cast<std::int64_t>(tv.tv_micro) * NS_PER_MICRO;
}

// Whole microseconds; the parts below are dropped, as the clock shows them.
timeval from_ns(std::int64_t ns) {
  std::int64_t secs = ns / machine::NS_PER_SEC;
  std::int64_t rest = ns % machine::NS_PER_SEC;
  if (rest < 0) {
    secs--;
    rest += machine::NS_PER_SEC;
  }
  return timeval{static_cast<ULONG>(secs), static_cast<ULONG>(rest / NS_PER_MICRO)};
}

auto find_wait(const IORequest* request) {
  return std::find_if(waits.begin(), waits.end(),
                      [request](const timed_wait& w) { return w.request == request; });
}

bool drop_wait(const IORequest* request) {
  auto it = find_wait(request);
  if (it == waits.end()) return false;
  waits.erase(it);
  return true;
}

BYTE timer_open(ULONG unit, IORequest* request, ULONG) {
  if (unit != UNIT_MICROHZ) return IOERR_OPENFAIL;
  // The commands read and write tr_time: a smaller request has no room for it.
  if (request->io_Message.mn_Length < sizeof(timerequest)) return IOERR_OPENFAIL;
  request->io_Unit = &microhz_unit;
  return 0;
}

void timer_close(IORequest* request) { drop_wait(request); }

bool timer_begin_io(IORequest* request) {
  timerequest* tr = as_timerequest(request);
  request->io_Error = 0;
  switch (request->io_Command) {
    case TR_GETSYSTIME:
      tr->tr_time = from_ns(machine::system_clock_ns());
      return true;
    case TR_SETSYSTIME:
      if (!machine::set_system_clock_ns(to_ns(tr->tr_time))) request->io_Error = TIMERERR_SETFAILED;
      return true;
    case TR_ADDREQUEST:
      waits.push_back({request, machine::delay_clock_ns() + to_ns(tr->tr_time)});
      return false;
    default:
      request->io_Error = IOERR_NOCMD;
      return true;
  }
}

bool timer_abort_io(IORequest* request) {
  if (!drop_wait(request)) return false;
  request->io_Error = IOERR_ABORTED;
  reply_io(request);
  return true;
}

bool timer_in_progress(const IORequest* request) { return find_wait(request) != waits.end(); }

}  // namespace

Device timer_device{stand_in_library("timer.device", 50),
                    timer_open,
                    timer_close,
                    timer_begin_io,
                    timer_abort_io,
                    timer_in_progress};

namespace timer {

void complete_due() {
  std::int64_t now = machine::delay_clock_ns();
  // Earliest first, so that replies arrive in the order the waits end.
  std::stable_sort(waits.begin(), waits.end(), [](const timed_wait& a, const timed_wait& b) {
    return a.deadline_ns < b.deadline_ns;
  });
  while (!waits.empty() && waits.front().deadline_ns <= now) {
    IORequest* request = waits.front().request;
    waits.erase(waits.begin());
    request->io_Error = 0;
    reply_io(request);
  }
}

std::int64_t next_deadline_ns() {
  std::int64_t next = -1;
  for (const timed_wait& w : waits)
    if (next < 0 || w.deadline_ns < next) next = w.deadline_ns;
  return next;
}

}  // namespace timer
}  // namespace aros
