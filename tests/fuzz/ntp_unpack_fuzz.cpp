// Any 48-byte datagram, with an arrival time taken from the rest of the input:
// decoded, packed again, written as a packet line and read back. Every field
// must survive to the precision the line promises.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ntp/ntp_packet.h"
#include "ntp/ntp_tools.h"

namespace {

using veltor::ntp_packet;
using veltor::timestamp;

void require(bool ok, const char* what, const char* line) {
  if (ok) return;
  std::fprintf(stderr, "property failed: %s\nline: %s\n", what, line);
  std::abort();
}

std::uint64_t big_endian(const std::uint8_t* p, int n) {
  std::uint64_t v = 0;
  for (int i = 0; i < n; i++) v = v << 8 | p[i];
  return v;
}

// One link of the chain: half a nanosecond for the text of the time it is
// counted from, half for its own, plus the double rounding of a relative
// time that large (TS_Diff, the decimal read-back and TS_Add).
double link_tolerance(double relative) {
  return 1.0e-9 + 1.0e-10 + std::ldexp(std::fabs(relative) + 1.0, -50);
}

double seconds(const timestamp& t) {
  return static_cast<double>(t.sec) + std::ldexp(static_cast<double>(t.fraction), -64);
}

void check_packing(const std::uint8_t* wire, ntp_packet np) {
  if (np.ntp_stratum >= 15) return;  // decodes, but is never sent
  std::uint8_t out[48];
  veltor::NTP_Packet_Pack(out, sizeof out, &np);
  require(std::memcmp(out, wire, sizeof out) == 0, "all 48 bytes repack unchanged", "");
}

struct chain {
  double reference, receive, transmit, rx;  // tolerances along the chain
};

chain chain_tolerances(const ntp_packet& p) {
  chain c;
  c.reference = link_tolerance(veltor::TS_Diff(&p.ntp_reference, &p.ntp_origin));
  c.receive = link_tolerance(veltor::TS_Diff(&p.ntp_receive, &p.ntp_origin));
  c.transmit = c.receive + link_tolerance(veltor::TS_Diff(&p.ntp_transmit, &p.ntp_receive));
  c.rx = c.transmit;
  if (p.ts_rx.sec != 0 && p.ts_rx.fraction != 0)
    c.rx += link_tolerance(veltor::TS_Diff(&p.ts_rx, &p.ntp_transmit));
  return c;
}

// The reader refuses a line only when rounding moves a rebuilt time before
// the epoch, which needs a true time closer to it than its tolerance.
bool near_epoch(const ntp_packet& p, const chain& c) {
  bool rx = p.ts_rx.sec != 0 && p.ts_rx.fraction != 0;
  return seconds(p.ntp_reference) < c.reference || seconds(p.ntp_receive) < c.receive ||
         seconds(p.ntp_transmit) < c.transmit || (rx && seconds(p.ts_rx) < c.rx);
}

void expect_near(const timestamp& got, const timestamp& want, double tol, const char* what,
                 const char* line) {
  require(got.magic == veltor::TIMESTAMP_MAGIC, what, line);
  require(std::fabs(veltor::TS_Diff(&got, &want)) <= tol, what, line);
}

void check_arrival(const ntp_packet& p, const ntp_packet& q, double tol, const char* line) {
  bool absent_q = q.ts_rx.sec == 0 && q.ts_rx.fraction == 0;
  if (p.ts_rx.sec == 0 || p.ts_rx.fraction == 0) {
    require(absent_q && q.ts_rx.magic == veltor::TIMESTAMP_MAGIC, "ts_rx absent", line);
    return;
  }
  double d = veltor::TS_Diff(&p.ts_rx, &p.ntp_transmit);
  if (absent_q) {
    // Written as zero: the arrival lies within half a nanosecond of transmit.
    require(std::fabs(d) < 0.6e-9, "ts_rx read as absent", line);
    return;
  }
  expect_near(q.ts_rx, p.ts_rx, tol, "ts_rx", line);
}

void check_line(const ntp_packet& p) {
  char line[256];
  veltor::NTP_Tool_Format(line, sizeof line, &p);
  ntp_packet q;
  chain tol = chain_tolerances(p);
  if (veltor::NTP_Tool_Scan(&q, line) != 0) {
    require(near_epoch(p, tol), "line read back", line);
    return;
  }
  require(q.magic == veltor::NTP_PACKET_MAGIC, "magic", line);
  require(q.ntp_leap == p.ntp_leap && q.ntp_version == p.ntp_version &&
              q.ntp_mode == p.ntp_mode, "leap, version, mode", line);
  require(q.ntp_stratum == p.ntp_stratum && q.ntp_poll == p.ntp_poll &&
              q.ntp_precision == p.ntp_precision, "stratum, poll, precision", line);
  require(std::memcmp(q.ntp_refid, p.ntp_refid, 4) == 0, "refid", line);
  expect_near(q.ntp_delay, p.ntp_delay, 1.0e-9, "delay", line);
  expect_near(q.ntp_dispersion, p.ntp_dispersion, 1.0e-9, "dispersion", line);
  char want[40], got[40];
  veltor::TS_Format(want, sizeof want, &p.ntp_origin);
  veltor::TS_Format(got, sizeof got, &q.ntp_origin);
  require(std::strcmp(want, got) == 0, "origin to the nanosecond", line);
  expect_near(q.ntp_reference, p.ntp_reference, tol.reference, "reference", line);
  expect_near(q.ntp_receive, p.ntp_receive, tol.receive, "receive", line);
  expect_near(q.ntp_transmit, p.ntp_transmit, tol.transmit, "transmit", line);
  check_arrival(p, q, tol.rx, line);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ntp_packet np;
  if (veltor::NTP_Packet_Unpack(&np, data, size < 48 ? size : 48) == nullptr) return 0;
  check_packing(data, np);
  // An arrival time as the local clock gives it: seconds within the 32 bits
  // the timestamp scale spans, any fraction.
  if (size >= 60) {
    veltor::TS_Nanosec(&np.ts_rx, 0, 0);
    np.ts_rx.sec = big_endian(data + 48, 4);
    np.ts_rx.fraction = big_endian(data + 52, 8);
  }
  check_line(np);
  return 0;
}
