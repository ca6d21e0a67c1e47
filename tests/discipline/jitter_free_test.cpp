// The clock discipline on 32-bit x86 computes as on x86-64: fixed sequences of
// jitter-free replies (equal samples, a drifting clock, an error that decays,
// routes that change) go through the packet filter, the combiner and the PLL,
// and every line they trace must equal the line x86-64 traced.
// Equal samples are where x87's wider intermediates showed: a spread of zero
// became a rounding error or a NaN, and samples fell into other classes.
//
// VELTOR_WRITE_TRACE=FILE writes the lines instead, to make the expected file
// (on x86-64 only).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "discipline/combine_delta.h"
#include "discipline/ntp_filter.h"
#include "discipline/pll_std.h"
#include "tests/discipline/trace_capture.h"
#include "tests/support/fake_clock.h"
#include "tests/support/files.h"
#include "tests/support/on_aros.h"
#include "time/time_stuff.h"

namespace veltor {
namespace {

using ns = std::int64_t;
constexpr ns MS = 1000000;
constexpr int REPLIES = 60;

// The local clock's offset from the server's and the delays of both paths
// at reply k, in nanoseconds.
struct scenario {
  const char* name;
  ns (*offset)(int k);
  ns (*out)(int k);
  ns (*back)(int k);
};

// 245 ms, less a tenth at every reply, in whole nanoseconds on every machine.
ns decaying_offset(int k) {
  ns offset = 245 * MS;
  for (int i = 0; i < k; i++) offset = offset * 9 / 10;
  return offset;
}

const scenario scenarios[] = {
    {"equal", [](int) -> ns { return 300 * MS; }, [](int) -> ns { return 10 * MS; },
     [](int) -> ns { return 10 * MS; }},
    {"drift", [](int k) -> ns { return 300 * MS - k * ns{1280}; },
     [](int) -> ns { return 9 * MS; }, [](int) -> ns { return 11 * MS; }},
    {"decaying", [](int k) -> ns { return decaying_offset(k); },
     [](int) -> ns { return 10 * MS; }, [](int) -> ns { return 10 * MS; }},
    {"routes", [](int) -> ns { return -20 * MS; },
     [](int k) -> ns { return k < 20 ? 10 * MS : 30 * MS; },
     [](int k) -> ns { return k < 40 ? 10 * MS : 25 * MS; }},
};

timestamp at(ns t) {
  timestamp ts;
  TS_Nanosec(&ts, t / 1000000000, t % 1000000000);
  return ts;
}

// A reply to a request sent at local time t1, received back at local time t4:
// the clock reads t4 while the discipline works. The PLL's steps so far move
// the local clock.
void make_reply(ntp_packet* pkt, const scenario& s, int k) {
  double stepped = 0;
  for (double step : testing::fake_clock.steps) stepped += step;
  ns offset = s.offset(k) + std::llround(stepped * 1e9);
  ns t1 = ns{1000} * 1000000000 + k * ns{64} * 1000000000;
  ns t2 = t1 + s.out(k) - offset;
  ns t3 = t2 + 100000;
  ns t4 = t3 + offset + s.back(k);
  *pkt = ntp_packet{};
  pkt->magic = NTP_PACKET_MAGIC;
  pkt->ntp_leap = NTP_LEAP_NONE;
  pkt->ntp_version = 4;
  pkt->ntp_mode = NTP_MODE_SERVER;
  pkt->ntp_stratum = 1;
  pkt->ntp_delay = pkt->ntp_dispersion = at(0);
  pkt->ntp_origin = at(t1);
  pkt->ntp_receive = at(t2);
  pkt->ntp_transmit = at(t3);
  pkt->ts_rx = testing::fake_clock.now = at(t4);
  pkt->ntp_reference = at(t3 - ns{16} * 1000000000);
}

// The lines of one scenario after its packet lines, each headed by its name.
std::string run(const scenario& s, testing::trace_capture* trace) {
  PLL_Reset();
  testing::install_fake_clock();
  char host[] = "h1", ip[] = "127.0.0.2";
  ntp_packet pkt{};
  ntp_peer peer{};
  peer.magic = NTP_PEER_MAGIC;
  peer.hostname = host;
  peer.ip = ip;
  peer.rx_pkt = &pkt;
  NF_New(&peer);
  peer.combiner = CD_AddSource(CD_New(), host, ip);
  std::string lines;
  for (int k = 0; k < REPLIES; k++) {
    make_reply(&pkt, s, k);
    peer.filter_func(nullptr, &peer);
    std::istringstream text(trace->take());
    for (std::string line; std::getline(text, line);)
      if (line.rfind("NTP_Packet ", 0) != 0) lines += std::string(s.name) + " " + line + "\n";
  }
  return lines;
}

// AROS's C library writes a negative zero without its sign ("0.000e+00"
// where Linux writes "-0.000e+00", though the value's sign bit is set), so
// there a line of x86-64 is compared with that sign dropped.
std::string as_written_here(std::string line) {
  if (!testing::ON_AROS) return line;
  for (std::size_t at = line.find("-0."); at != std::string::npos; at = line.find("-0.", at + 1)) {
    std::size_t end = line.find_first_not_of('0', at + 3);
    if (end != std::string::npos && line.compare(end, 4, "e+00") == 0) line.erase(at, 1);
  }
  return line;
}

TEST(JitterFree, EveryLineAsOnX86_64) {
  PLL_Init();
  testing::trace_capture trace;
  std::string got;
  for (const scenario& s : scenarios) got += run(s, &trace);
  if (const char* out = std::getenv("VELTOR_WRITE_TRACE")) {
    std::FILE* f = std::fopen(out, "w");
    ASSERT_NE(f, nullptr);
    std::fputs(got.c_str(), f);
    std::fclose(f);
    return;
  }
  std::istringstream want(
      testing::read_file(testing::source_path("tests/discipline/jitter_free.trace")));
  std::istringstream have(got);
  int number = 0, differ = 0;
  std::string w, h;
  while (std::getline(want, w)) {
    number++;
    if (!std::getline(have, h)) h = "(none)";
    w = as_written_here(w);
    if (w != h && ++differ <= 5) ADD_FAILURE() << "line " << number << "\n  x86-64: " << w
                                               << "\n  here:   " << h;
  }
  EXPECT_GT(number, 0);
  EXPECT_EQ(differ, 0) << "lines that differ, of " << number;
  EXPECT_FALSE(std::getline(have, h)) << "more lines than on x86-64: " << h;
}

}  // namespace
}  // namespace veltor
