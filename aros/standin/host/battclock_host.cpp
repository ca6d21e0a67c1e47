// The host machine's battery clock: the host's hardware clock /dev/rtc0, which
// keeps UTC. It counts as present only when it can be opened for writing.
#include <fcntl.h>
#include <linux/rtc.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "aros/standin/machine.h"

namespace aros::machine {
namespace {

constexpr const char* RTC_DEVICE = "/dev/rtc0";

int open_rtc() { return ::open(RTC_DEVICE, O_WRONLY | O_CLOEXEC); }

}  // namespace

bool battclock_present() {
  int fd = open_rtc();
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

bool battclock_write(ULONG seconds) {
  time_t unix_seconds = static_cast<time_t>(static_cast<std::int64_t>(seconds) + EPOCH_1978_UNIX);
  tm utc{};
  if (::gmtime_r(&unix_seconds, &utc) == nullptr) return false;
  rtc_time rt{};
  rt.tm_sec = utc.tm_sec;
  rt.tm_min = utc.tm_min;
  rt.tm_hour = utc.tm_hour;
  rt.tm_mday = utc.tm_mday;
  rt.tm_mon = utc.tm_mon;
  rt.tm_year = utc.tm_year;
  int fd = open_rtc();
  if (fd < 0) return false;
  bool written = ::ioctl(fd, RTC_SET_TIME, &rt) == 0;
  int saved = errno;
  ::close(fd);
  errno = saved;
  return written;
}

}  // namespace aros::machine
