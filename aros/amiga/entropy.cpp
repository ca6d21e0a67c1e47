// entropy.resource on AROS: the system's own collector of unpredictable bits
// (from hardware where the machine has a source, else from the software
// collector that is always there). On a system without the resource, the
// bits are mixed from timer.device's E-clock and the system clock instead.
#include "aros/entropy.h"

#include "aros/amiga/entropy_mix.h"

#define __ENTROPY_LIBBASE entropy_base
#define __TIMER_LIBBASE timer_base

#include <devices/timer.h>
#include <exec/io.h>
#include <exec/memory.h>
#include <proto/entropy.h>
#include <proto/exec.h>
#include <proto/timer.h>
#include <resources/entropy.h>

#include <cstdint>
#include <cstring>

namespace {

APTR entropy_base;
bool entropy_looked_for;

// Without the resource, the bits come from what an attacker off the path
// cannot know to the last tick. The E-clock (1,193,180 Hz on pc-i386, and
// counted, like the system clock, from 1978) is known to such an attacker
// only as well as the clock, to a millisecond: its low 10 bits or so are
// not, and jitter with every interrupt. The free memory at the first draw,
// which depends on everything the machine has loaded and run since boot,
// adds bits no one outside can count either. Each draw mixes a new reading
// into all that came before it, so the first request carries some 20 bits no
// one off the path can know, and each later one about 10 more, up to 64. A
// forger must echo all 64 exactly, to the one port that request left from,
// within its exchange of at most 0.8 s: at 2^20 values that takes a million
// datagrams in that time for an even chance at one sample. Enough for a
// system that has nothing better; the resource gives full 64 bits.
std::uint64_t mix64(std::uint64_t x) {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ull;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebull;
  x ^= x >> 31;
  return x;
}

}  // namespace

namespace aros::amiga {

LONG clock_mixed_bits(APTR buffer, ULONG length) {
  auto* at = static_cast<unsigned char*>(buffer);
  static std::uint64_t state;
  timerequest tr;
  std::memset(&tr, 0, sizeof tr);
  tr.tr_node.io_Message.mn_Length = sizeof tr;
  if (OpenDevice(TIMERNAME, UNIT_ECLOCK, reinterpret_cast<IORequest*>(&tr), 0) != 0) return -1;
  Device* timer_base = tr.tr_node.io_Device;
  if (state == 0)
    state = mix64(static_cast<std::uint64_t>(AvailMem(MEMF_ANY)) << 32 ^
                  reinterpret_cast<std::uintptr_t>(FindTask(nullptr)));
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

}  // namespace aros::amiga

namespace aros {

LONG(GetEntropy)(APTR buffer, ULONG length) {
  if (!entropy_looked_for) {
    entropy_base = OpenResource(reinterpret_cast<CONST_STRPTR>(ENTROPYNAME));
    entropy_looked_for = true;
  }
  auto* at = static_cast<unsigned char*>(buffer);
  if (entropy_base != nullptr && GetEntropy(at, length) == static_cast<LONG>(length)) return 0;
  return aros::amiga::clock_mixed_bits(at, length);
}

}  // namespace aros
