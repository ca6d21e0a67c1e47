// Any sequence of server replies through the whole clock discipline: each one
// decoded from its 48 wire bytes, given a local receive time, and handed to
// one of three peers' packet filters, which deliver to the combiner, which
// hands its result to the PLL. Nothing a server sends may end the program:
// not the combiner's not-a-number failure, not an internal check. On the way
// the combiner must give the PLL a finite offset and a finite weight of at
// least 1, and the PLL must ask only for finite steps and slews.
//
// Input: two bytes that choose the filter's averaging divisor and threshold,
// then records of 61 bytes: the peer (one byte), the reply (48 bytes), and the
// local receive time (4 bytes of seconds and 8 of binary fraction, big-endian).
// The local receive time is also what the clock reads while the reply is
// handled, so the clock may stand still or run backwards between replies.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "discipline/combine_delta.h"
#include "discipline/ntp_filter.h"
#include "discipline/pll_std.h"
#include "driver/mem.h"
#include "ntp/ntp_packet.h"
#include "ntp/ntp_peer.h"
#include "time/time_stuff.h"

namespace {

using namespace veltor;

constexpr int NPEERS = 3;
constexpr std::size_t HEADER = 2;
constexpr std::size_t RECORD = 1 + NTP_PACKET_LEN + 12;

void require(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "property failed: %s\n", what);
  std::abort();
}

std::uint64_t big_endian(const std::uint8_t* p, int n) {
  std::uint64_t v = 0;
  for (int i = 0; i < n; i++) v = v << 8 | p[i];
  return v;
}

// A timebase of its own: the clock reads the current reply's arrival time; a
// step only counts (the next reply brings its own time), and a slew is checked.
timestamp fuzz_now;

timestamp* fuzz_tb_now(timestamp* storage) {
  require(storage != nullptr, "TB_Now with its own record");
  *storage = fuzz_now;
  return storage;
}

int fuzz_tb_sleep(double) {
  require(false, "no sleep in the discipline");
  return 1;
}

void fuzz_tb_step(ocx*, double offset) {
  require(std::isfinite(offset), "finite step");
  TB_generation++;
}

void fuzz_tb_adjust(ocx*, double offset, double duration, double frequency) {
  require(std::isfinite(offset) && std::isfinite(frequency), "finite slew");
  require(duration > 0 && std::isfinite(duration), "slew duration");
  require(std::fabs(offset) <= 0.0005 * duration, "slew within its limit");
}

pll_f* real_pll;

void checked_pll(ocx* o, double offset, double weight) {
  require(std::isfinite(offset), "finite combined offset");
  require(std::isfinite(weight) && weight >= 1.0, "finite weight of at least 1");
  real_pll(o, offset, weight);
}

void setup_once() {
  static bool done = false;
  if (done) return;
  done = true;
  TB_Now = fuzz_tb_now;
  TB_Sleep = fuzz_tb_sleep;
  TB_Step = fuzz_tb_step;
  TB_Adjust = fuzz_tb_adjust;
  PLL_Init();
  NF_Init();
  real_pll = PLL;
  PLL = checked_pll;
}

struct fuzz_peer {
  ntp_peer peer;
  ntp_packet rx;
  char hostname[8];
  char ip[12];
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  setup_once();
  if (size < HEADER) return 0;
  param_ntp_filter_average = 3 + data[0] % 64;
  param_ntp_filter_threshold = 0.01 + 9.99 * data[1] / 255.0;
  PLL_Reset();  // every input starts the PLL afresh

  static fuzz_peer peers[NPEERS];
  combine_delta* cd = CD_New();
  for (int k = 0; k < NPEERS; k++) {
    fuzz_peer& fp = peers[k];
    fp = fuzz_peer{};
    std::snprintf(fp.hostname, sizeof fp.hostname, "p%d", k);
    std::snprintf(fp.ip, sizeof fp.ip, "127.0.0.%d", k + 2);
    fp.peer.magic = NTP_PEER_MAGIC;
    fp.peer.hostname = fp.hostname;
    fp.peer.ip = fp.ip;
    fp.peer.rx_pkt = &fp.rx;
    NF_New(&fp.peer);
    fp.peer.combiner = CD_AddSource(cd, fp.hostname, fp.ip);
  }

  for (std::size_t at = HEADER; at + RECORD <= size; at += RECORD) {
    fuzz_peer& fp = peers[data[at] % NPEERS];
    const std::uint8_t* wire = data + at + 1;
    const std::uint8_t* rx = wire + NTP_PACKET_LEN;
    require(NTP_Packet_Unpack(&fp.rx, wire, NTP_PACKET_LEN) == &fp.rx, "48 bytes decode");
    TS_Nanosec(&fp.rx.ts_rx, 0, 0);
    fp.rx.ts_rx.sec = big_endian(rx, 4);
    fp.rx.ts_rx.fraction = big_endian(rx + 4, 8);
    fuzz_now = fp.rx.ts_rx;
    fp.peer.filter_func(nullptr, &fp.peer);
  }
  freeall();
  return 0;
}
