// entropy.resource on AROS: the system's own collector of unpredictable bits
// (from hardware where the machine has a source, else from the software
// collector that is always there). On a system without the resource, the
// bits are mixed from timer.device's E-clock and the system clock instead.
#include "aros/entropy.h"

#define __ENTROPY_LIBBASE entropy_base
#define __TIMER_LIBBASE timer_base

#include <devices/timer.h>
#include <exec/io.h>
#include <proto/entropy.h>
#include <proto/exec.h>
#include <proto/timer.h>
#include <resources/entropy.h>

#include <cstdint>
#include <cstring>

namespace {

APTR entropy_base;
bool entropy_looked_for;

// Without the resource. What an attacker off the path cannot know is the
// E-clock's count since boot at the moment of the request: it ticks at about
// 1.19 MHz (pc-i386), and the boot's moment, unknown to a second or more,
// leaves about 20 bits; the count's low bits also jitter with the emulator's
// or the machine's interrupts, which the system clock's microseconds do not
// show; the clock itself, known to such an attacker to a millisecond, adds
// about 10. Some 30 bits, then, where a forger must hit all 64 exactly
// within one exchange's 0.8 s: even at 10^5 forged datagrams a second that
// is one chance in 10^4 per exchange, for one sample the filter may still
// reject, and every request draws afresh. Enough for the fallback; the
// resource gives more.
std::uint64_t mix64(std::uint64_t x) {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ull;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebull;
  x ^= x >> 31;
  return x;
}

LONG clock_mixed_bits(unsigned char* at, ULONG length) {
  static std::uint64_t state;
  timerequest tr;
  std::memset(&tr, 0, sizeof tr);
  tr.tr_node.io_Message.mn_Length = sizeof tr;
  if (OpenDevice(TIMERNAME, UNIT_ECLOCK, reinterpret_cast<IORequest*>(&tr), 0) != 0) return -1;
  Device* timer_base = tr.tr_node.io_Device;
  while (length > 0) {
    EClockVal ev;
    ReadEClock(&ev);
    timeval tv;
    GetSysTime(&tv);
    state = mix64(state + 0x9e3779b97f4a7c15ull +
                  ((static_cast<std::uint64_t>(ev.ev_hi) << 32 | ev.ev_lo) ^
                   (static_cast<std::uint64_t>(tv.tv_secs) << 20 ^ tv.tv_micro)));
    ULONG n = length < sizeof state ? length : sizeof state;
    std::memcpy(at, &state, n);
    at += n;
    length -= n;
  }
  CloseDevice(reinterpret_cast<IORequest*>(&tr));
  return 0;
}

}  // namespace

namespace aros {

LONG(GetEntropy)(APTR buffer, ULONG length) {
  if (!entropy_looked_for) {
    entropy_base = OpenResource(reinterpret_cast<CONST_STRPTR>(ENTROPYNAME));
    entropy_looked_for = true;
  }
  auto* at = static_cast<unsigned char*>(buffer);
  if (entropy_base != nullptr && GetEntropy(at, length) == static_cast<LONG>(length)) return 0;
  return clock_mixed_bits(at, length);
}

}  // namespace aros
