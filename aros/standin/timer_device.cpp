// timer.device: reads and sets the machine's system clock, and times waits on
// the machine's delay clock, which no setting of the system clock moves.
#include <algorithm>
#include <cstdint>

#include "aros/standin/device.h"
#include "aros/standin/fixed_list.h"
#include "aros/standin/machine.h"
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

// TR_ADDREQUESTs in progress, in the order they were sent; the program waits
// on one or two at a time.
constexpr std::size_t WAITS_MAX = 32;
fixed_list<timed_wait, WAITS_MAX> waits;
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
      machine::clock_call(true);
      tr->tr_time = from_ns(machine::system_clock_ns());
      return true;
    case TR_SETSYSTIME:
      machine::clock_call(false);
      if (!machine::set_system_clock_ns(to_ns(tr->tr_time))) request->io_Error = TIMERERR_SETFAILED;
      return true;
    case TR_ADDREQUEST:
      if (!waits.push_back({request, machine::delay_clock_ns() + to_ns(tr->tr_time)}))
        table_full("timer.device waits in progress", WAITS_MAX);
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

bool earlier(const timed_wait& a, const timed_wait& b) { return a.deadline_ns < b.deadline_ns; }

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
  // Earliest first, and of equal deadlines the one sent first, so that
  // replies arrive in the order the waits end.
  for (;;) {
    timed_wait* due = std::min_element(waits.begin(), waits.end(), earlier);
    if (due == waits.end() || due->deadline_ns > now) return;
    IORequest* request = due->request;
    waits.erase(due);
    request->io_Error = 0;
    reply_io(request);
  }
}

std::int64_t next_deadline_ns() {
  const timed_wait* next = std::min_element(waits.begin(), waits.end(), earlier);
  return next != waits.end() ? next->deadline_ns : -1;
}

}  // namespace timer
}  // namespace aros
