// The packet filter: the rejection tests and their trace texts, trust by
// stratum, the sample classes with the repair of one-sided delays, the warm-up
// of the averages, and the fresh start after a step of the clock.
#include "discipline/ntp_filter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "discipline/combine_delta.h"
#include "ntp/ntp_tools.h"
#include "tests/discipline/trace_capture.h"
#include "time/time_stuff.h"

namespace veltor {
namespace {

// One call of the combiner's function by the filter, as the arguments came, so that a test can
// tell a measured interval from a repaired middle.
struct delivery {
  double trust, lo, mid, hi;
};
// Shared by the tests because the recorder is a plain function with no place for a pointer to the
// fixture. SetUp empties it, and a test that counts deliveries after some first samples must clear
// it again itself.
std::vector<delivery> deliveries;

void record_delivery(ocx*, cd_basis*, double trust, double lo, double mid, double hi) {
  deliveries.push_back({trust, lo, mid, hi});
}

// The numbers of one "NTP_Filter" trace line.
struct filter_line {
  // As the tests show it: 1 when both bounds lie outside their limits, 2 when only lo does, 3 when
  // only hi does, 4 when the sample is in line or no repair is possible yet.
  int cls;
  // The two limits are those the sample was classed against, from before it was averaged in, while
  // avg_mid already includes it: a first sample prints limits of zero beside its own middle.
  double lo, mid, hi, lo_lim, avg_mid, hi_lim;
};

class NtpFilterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    deliveries.clear();
    peer.magic = NTP_PEER_MAGIC;
    peer.hostname = host;
    peer.ip = ip;
    peer.rx_pkt = &pkt;
    basis.magic = CD_BASIS_MAGIC;
    basis.func = record_delivery;
    peer.combiner = &basis;
    restart();
  }
  // The parameters are globals that outlive the fixture. Without this the 4.5 set by the counting
  // test would cap the averages in later tests too.
  void TearDown() override {
    param_ntp_filter_average = 20;
    param_ntp_filter_threshold = 3;
  }

  // A fresh filter for the peer, with no samples behind it.
  void restart() {
    NF_New(&peer);
    nf = static_cast<ntp_filter*>(peer.filter_priv);
  }

  // A well-formed stratum-1 reply whose offset interval is [lo, hi].
  void make_reply(double lo, double hi) {
    pkt = ntp_packet{};
    pkt.magic = NTP_PACKET_MAGIC;
    pkt.ntp_leap = NTP_LEAP_NONE;
    pkt.ntp_version = 4;
    pkt.ntp_mode = NTP_MODE_SERVER;
    pkt.ntp_stratum = 1;
    pkt.ntp_poll = 6;
    pkt.ntp_precision = -20;
    TS_Nanosec(&pkt.ntp_delay, 0, 0);
    TS_Nanosec(&pkt.ntp_dispersion, 0, 0);
    TS_Nanosec(&pkt.ntp_origin, 1000000000, 0);
    pkt.ntp_receive = pkt.ntp_origin;
    // The lower bound is origin minus receive, so a lo of -0.01 puts the receive time 10 ms after
    // the origin.
    TS_Add(&pkt.ntp_receive, -lo);
    pkt.ntp_transmit = pkt.ntp_receive;
    // The server holds the request for 0.1 ms. That time enters neither bound, and it keeps
    // transmit after receive.
    TS_Add(&pkt.ntp_transmit, 0.0001);
    pkt.ts_rx = pkt.ntp_transmit;
    // The upper bound is arrival minus transmit. With lo -0.01 and hi 0.03 the middle is 0.01.
    TS_Add(&pkt.ts_rx, hi);
    pkt.ntp_reference = pkt.ntp_transmit;
    TS_Add(&pkt.ntp_reference, -16.0);
  }

  std::string packet_line() {
    char text[256];
    NTP_Tool_Format(text, sizeof text, &pkt);
    return std::string("NTP_Packet h1 127.0.0.2 ") + text + "\n";
  }

  // Runs the filter on the current reply; returns what it wrote after the
  // packet line, which it checks. used is what the filter said of the reply.
  std::string run() {
    // Formatted before the filter runs, so the check compares the trace with the packet as it was
    // handed over.
    std::string expected_head = packet_line();
    used = peer.filter_func(nullptr, &peer);
    std::string text = trace.take();
    EXPECT_EQ(text.substr(0, expected_head.size()), expected_head);
    // The minimum keeps substr from throwing when the trace is shorter than the packet line; the
    // failed check above then reports it.
    return text.substr(std::min(expected_head.size(), text.size()));
  }

  filter_line sample(double lo, double hi) {
    make_reply(lo, hi);
    std::string text = run();
    filter_line l{};
    char end = 0;
    // The last conversion takes the character after the seventh number, so a count of 8 and a
    // newline prove that the line ends there. The numbers carry only the four digits printed;
    // closer checks read nf or the deliveries.
    int n = std::sscanf(text.c_str(), "NTP_Filter h1 127.0.0.2 %d %lf %lf %lf %lf %lf %lf%c",
                        &l.cls, &l.lo, &l.mid, &l.hi, &l.lo_lim, &l.avg_mid, &l.hi_lim, &end);
    EXPECT_TRUE(n == 8 && end == '\n') << text;
    return l;
  }

  char host[3] = "h1";
  char ip[10] = "127.0.0.2";
  ntp_peer peer{};
  bool used = false;
  ntp_packet pkt{};
  cd_basis basis{};
  ntp_filter* nf = nullptr;
  testing::trace_capture trace;
};

struct rejection_case {
  const char* what;
  std::function<void(ntp_packet&)> spoil;
  const char* message;
};

TEST_F(NtpFilterTest, UnusableRepliesAreReportedAndNotDelivered) {
  const rejection_case cases[] = {
      {"leap 3", [](ntp_packet& p) { p.ntp_leap = NTP_LEAP_UNKNOWN; }, ""},
      {"version 2", [](ntp_packet& p) { p.ntp_version = 2; }, "NF Bad version 2\n"},
      {"version 5", [](ntp_packet& p) { p.ntp_version = 5; }, "NF Bad version 5\n"},
      {"mode 5", [](ntp_packet& p) { p.ntp_mode = NTP_MODE_BROADCAST; }, "NF Bad mode 5\n"},
      {"stratum 0", [](ntp_packet& p) { p.ntp_stratum = 0; }, "NF Bad stratum 0\n"},
      {"stratum 16", [](ntp_packet& p) { p.ntp_stratum = 16; }, "NF Bad stratum 16\n"},
      {"first failing test wins",
       [](ntp_packet& p) {
         // Three tests would fail here, but only the version is reported: it is tested before the
         // mode and the stratum, and the first failure ends the testing.
         p.ntp_version = 2;
         p.ntp_mode = NTP_MODE_CLIENT;
         p.ntp_stratum = 0;
       },
       "NF Bad version 2\n"},
      // An all-zero wire timestamp decodes to 2036-02-07 06:28:16.
      {"zero rx", [](ntp_packet& p) { TS_Nanosec(&p.ntp_receive, 1833517696, 0); },
       "NF zero time rx\n"},
      {"zero tx", [](ntp_packet& p) { TS_Nanosec(&p.ntp_transmit, 1833517696, 0); },
       "NF zero time tx\n"},
      {"zero rx and tx",
       [](ntp_packet& p) {
         TS_Nanosec(&p.ntp_receive, 1833517696, 0);
         TS_Nanosec(&p.ntp_transmit, 1833517696, 0);
         // The reference time is zero as well, yet the message names only rx and tx.
         TS_Nanosec(&p.ntp_reference, 1833517696, 0);
       },
       "NF zero time rx tx\n"},
      {"root distance just over 3 s",  // 1 s + 4 s / 2 and one 16-bit fraction step
       [](ntp_packet& p) {
         TS_Nanosec(&p.ntp_dispersion, 1, 0);
         p.ntp_delay.sec = 4;
         // Two steps of 1/65536 s in the delay count half, so the distance is 3.000015 s: over the
         // limit, though it prints as 3.000e+00.
         p.ntp_delay.fraction = 0x0002ull << 48;
       },
       "NF root distance 3.000e+00\n"},
      {"not synchronised: largest root delay and dispersion",
       [](ntp_packet& p) {
         // Both values are just under 65536 s, and one and a half times that is about 98304 s,
         // printed as 9.830e+04.
         p.ntp_delay.sec = p.ntp_dispersion.sec = 65535;
         p.ntp_delay.fraction = p.ntp_dispersion.fraction = 0xFFFFull << 48;
       },
       "NF root distance 9.830e+04\n"},
      {"tx before rx", [](ntp_packet& p) { TS_Add(&p.ntp_transmit, -0.0011); },
       "NF rx after tx -1.000e-03\n"},
      {"ref 3 ns after tx",
       [](ntp_packet& p) {
         p.ntp_reference = p.ntp_transmit;
         TS_Add(&p.ntp_reference, 3e-9);
       },
       "NF ref after tx -3.000e-09\n"},
      {"ref 2049 s before tx",
       [](ntp_packet& p) {
         p.ntp_reference = p.ntp_transmit;
         p.ntp_reference.sec -= 2049;
       },
       "NF ancient ref 2.049e+03\n"},
  };
  // One good sample first gives the averages values of their own, so that a rejected reply which
  // cleared or moved them would show.
  sample(-0.01, 0.01);
  deliveries.clear();
  const ntp_filter before = *nf;
  for (const rejection_case& c : cases) {
    SCOPED_TRACE(c.what);
    make_reply(-0.01, 0.01);
    c.spoil(pkt);
    EXPECT_EQ(run(), c.message);
    EXPECT_FALSE(used);
    EXPECT_TRUE(deliveries.empty());
    EXPECT_EQ(nf->navg, before.navg);
    EXPECT_EQ(nf->avg_lo, before.avg_lo);
    EXPECT_EQ(nf->avg_hi_sq, before.avg_hi_sq);
  }
}

struct accepted_case {
  const char* what;
  std::function<void(ntp_packet&)> change;
  double trust;
};

TEST_F(NtpFilterTest, BoundaryRepliesAreAcceptedWithTrustByStratum) {
  const accepted_case cases[] = {
      {"version 3", [](ntp_packet& p) { p.ntp_version = 3; }, 1.0},
      {"version 4", [](ntp_packet&) {}, 1.0},
      {"stratum 2", [](ntp_packet& p) { p.ntp_stratum = 2; }, 0.5},
      {"stratum 14", [](ntp_packet& p) { p.ntp_stratum = 14; }, 1.0 / 14},
      {"stratum 15", [](ntp_packet& p) { p.ntp_stratum = 15; }, 0.0},
      // A server that stamps both times from one reading of its clock.
      {"tx equal to rx", [](ntp_packet& p) { p.ntp_transmit = p.ntp_receive; }, 1.0},
      {"ref 1 ns after tx",
       [](ntp_packet& p) {
         p.ntp_reference = p.ntp_transmit;
         TS_Add(&p.ntp_reference, 1e-9);
       },
       1.0},
      {"ref 2048 s before tx",
       [](ntp_packet& p) {
         p.ntp_reference = p.ntp_transmit;
         p.ntp_reference.sec -= 2048;
       },
       1.0},
      {"root distance exactly 3 s",
       [](ntp_packet& p) {
         // 1 s plus half of 4 s is exactly 3 s, so only a distance above the limit is rejected.
         TS_Nanosec(&p.ntp_dispersion, 1, 0);
         TS_Nanosec(&p.ntp_delay, 4, 0);
       },
       1.0},
      {"root distance just under 3 s, stratum 1",
       [](ntp_packet& p) {
         p.ntp_dispersion.sec = 2;
         p.ntp_dispersion.fraction = 0xFFFFull << 48;
       },
       1.0},
      {"zero time one fraction step off",
       [](ntp_packet& p) {
         TS_Nanosec(&p.ntp_origin, 1833517696, 0);
         p.ntp_receive = p.ntp_origin;
         // This is 2^-32 s, the smallest step of a timestamp on the wire: only the exact zero time
         // counts as missing.
         p.ntp_receive.fraction = 1ull << 32;
         p.ntp_transmit = p.ntp_receive;
         TS_Add(&p.ntp_transmit, 0.0001);
         p.ts_rx = p.ntp_transmit;
         p.ntp_reference = p.ntp_transmit;
         TS_Add(&p.ntp_reference, -16.0);
       },
       1.0},
  };
  for (const accepted_case& c : cases) {
    SCOPED_TRACE(c.what);
    deliveries.clear();
    make_reply(-0.01, 0.01);
    c.change(pkt);
    std::string text = run();
    // Only the head is compared, because the filter is not restarted between cases and the
    // averages in the line depend on the cases before.
    EXPECT_EQ(text.rfind("NTP_Filter h1 127.0.0.2 ", 0), 0u) << text;
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(used, c.trust > 0);  // a reply without trust is delivered but not used
    EXPECT_DOUBLE_EQ(deliveries[0].trust, c.trust);
    EXPECT_DOUBLE_EQ(nf->trust, c.trust);
  }
}

TEST_F(NtpFilterTest, FirstSampleIsClassedAgainstZeroLimitsAndBecomesTheAverage) {
  make_reply(-0.010, 0.030);
  EXPECT_EQ(run(),
            "NTP_Filter h1 127.0.0.2 1 -1.000e-02 1.000e-02 3.000e-02 0.000e+00 1.000e-02 "
            "0.000e+00\n");
  EXPECT_EQ(nf->navg, 1.0);
  EXPECT_NEAR(nf->avg_lo, -0.010, 1e-15);
  EXPECT_NEAR(nf->avg_mid, 0.010, 1e-15);
  EXPECT_NEAR(nf->avg_hi, 0.030, 1e-15);
  ASSERT_EQ(deliveries.size(), 1u);
  EXPECT_EQ(deliveries[0].trust, 1.0);
  EXPECT_NEAR(deliveries[0].lo, -0.010, 1e-15);
  EXPECT_NEAR(deliveries[0].mid, 0.010, 1e-15);
  EXPECT_NEAR(deliveries[0].hi, 0.030, 1e-15);

  // A first sample that does not straddle zero is in line.
  restart();
  // The lower bound is above the zero limit and only the upper one is outside. That would be class
  // 3, but a first sample is never repaired.
  EXPECT_EQ(sample(0.001, 0.030).cls, 4);
}

TEST_F(NtpFilterTest, ALongRequestPathIsRepairedFromTheReplyPath) {
  // The first sample meets limits of zero. The second meets the bare averages of 10 ms, as no
  // spread counts yet, and 12 ms lies outside on both sides.
  const int classes[] = {1, 1, 4, 4};
  const double his[] = {0.010, 0.012, 0.010, 0.011};
  for (int k = 0; k < 4; k++) EXPECT_EQ(sample(-his[k], his[k]).cls, classes[k]) << k;
  const ntp_filter before = *nf;
  filter_line l = sample(-0.050, 0.010);
  EXPECT_EQ(l.cls, 2);
  EXPECT_NEAR(l.lo_lim, -0.013237, 5e-6);  // as printed
  // The limit again from the stored averages, since the trace rounds it. The four lower bounds
  // average -0.01075 with a spread of 0.000829, and three spreads further out is -0.01324.
  EXPECT_NEAR(before.avg_lo - 3 * std::sqrt(before.avg_lo_sq - before.avg_lo * before.avg_lo),
              -0.01323747, 1e-8);
  ASSERT_EQ(deliveries.size(), 5u);
  // The middle is the average middle plus what the good bound differs from its own average: 0 +
  // (0.010 - 0.01075) = -0.00075. Unrepaired it would be -0.020.
  EXPECT_NEAR(deliveries[4].mid, -0.00075, 1e-12);
  EXPECT_NEAR(deliveries[4].lo, -0.050, 1e-12);  // the bounds stay as measured
  EXPECT_NEAR(deliveries[4].hi, 0.010, 1e-12);
  EXPECT_NEAR(nf->mid, -0.00075, 1e-12);
  // The averages move by 1/navg^2 of the difference.
  EXPECT_NEAR(nf->avg_lo, before.avg_lo + (-0.050 - before.avg_lo) / 25, 1e-15);
  // The average of the middle takes in the repaired value, not the measured -0.020.
  EXPECT_NEAR(nf->avg_mid, before.avg_mid + (-0.00075 - before.avg_mid) / 25, 1e-15);
}

TEST_F(NtpFilterTest, ALongReplyPathIsRepairedFromTheRequestPath) {
  const double his[] = {0.010, 0.012, 0.010, 0.011};
  for (double h : his) sample(-h, h);
  filter_line l = sample(-0.010, 0.050);
  EXPECT_EQ(l.cls, 3);
  EXPECT_NEAR(l.hi_lim, 0.013237, 5e-6);
  // The mirror of the long request path: 0 + (-0.010 + 0.01075) = 0.00075 instead of the measured
  // 0.020.
  EXPECT_NEAR(deliveries.back().mid, 0.00075, 1e-12);
}

TEST_F(NtpFilterTest, BothPathsLongIsClassOneAndOnlyDampsTheAverages) {
  const double his[] = {0.010, 0.012, 0.010, 0.011};
  for (double h : his) sample(-h, h);
  const ntp_filter before = *nf;
  filter_line l = sample(-0.050, 0.050);
  EXPECT_EQ(l.cls, 1);
  // With neither bound to repair from, the plain midpoint is delivered.
  EXPECT_NEAR(deliveries.back().mid, 0.0, 1e-12);
  EXPECT_NEAR(nf->avg_hi, before.avg_hi + (0.050 - before.avg_hi) / 25, 1e-15);
}

TEST_F(NtpFilterTest, RepairNeedsMoreThanThreeSamples) {
  sample(-0.010, 0.010);
  sample(-0.010, 0.010);
  sample(-0.011, 0.011);  // the spread counts from the third sample on
  // The upper bound must stay within its limit here, or both bounds would be outside and the class
  // would be 1.
  filter_line l = sample(-0.050, 0.011);  // navg 4: repair possible
  EXPECT_EQ(l.cls, 2);
  restart();
  sample(-0.010, 0.010);
  sample(-0.011, 0.011);
  l = sample(-0.050, 0.011);  // navg 3: no repair yet
  EXPECT_EQ(l.cls, 4);
  EXPECT_NEAR(deliveries.back().mid, -0.0195, 1e-12);
}

TEST_F(NtpFilterTest, CountingStopsAtTheAverageParameter) {
  for (int k = 0; k < 25; k++) sample(-0.01, 0.01);
  EXPECT_EQ(nf->navg, 20.0);
  restart();
  param_ntp_filter_average = 4.5;
  for (int k = 0; k < 8; k++) sample(-0.01, 0.01);
  // The count rises by one while it is below the parameter, so 4 still becomes 5 and a limit of
  // 4.5 ends at 5.
  EXPECT_EQ(nf->navg, 5.0);
}

TEST_F(NtpFilterTest, IdenticalSamplesStayInLine) {
  EXPECT_EQ(sample(-0.0123, 0.0456).cls, 1);
  // Equal samples have a spread of zero, where a rounding error could make the square root's
  // argument negative or put a limit just inside the sample. The 30 rounds also pass the point
  // where counting stops at 20.
  for (int k = 0; k < 30; k++) EXPECT_EQ(sample(-0.0123, 0.0456).cls, 4) << k;
}

TEST_F(NtpFilterTest, AStepOfTheClockStartsTheStatisticsAfresh) {
  for (int k = 0; k < 6; k++) sample(-0.2, 0.1);
  // The filter compares this counter with the one it last saw, so raising it stands for a step of
  // the clock.
  TB_generation++;
  // Even a rejected reply clears them.
  make_reply(-0.01, 0.01);
  pkt.ntp_mode = NTP_MODE_CLIENT;
  EXPECT_EQ(run(), "NF Bad mode 3\n");
  EXPECT_EQ(nf->navg, 0.0);
  EXPECT_EQ(nf->avg_lo, 0.0);
  filter_line l = sample(-0.010, 0.030);
  // Against the old averages of -0.2 and 0.1 this sample would be in line, class 4. Class 1 shows
  // that it met limits of zero.
  EXPECT_EQ(l.cls, 1);
  EXPECT_EQ(l.lo_lim, 0.0);
  EXPECT_EQ(l.hi_lim, 0.0);
  EXPECT_EQ(nf->navg, 1.0);
  EXPECT_NEAR(nf->avg_mid, 0.010, 1e-15);
  EXPECT_EQ(nf->generation, TB_generation);
}

}  // namespace
}  // namespace veltor
