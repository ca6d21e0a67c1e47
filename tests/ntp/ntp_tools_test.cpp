#include "ntp/ntp_tools.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace veltor {
namespace {

const char kExampleLine[] =
    "[0 4 4   2   6  -23 0.500000000 0.250000000 0xc0a80101 -10.000000000 "
    "1500000000.000000000 0.015625000 0.000244141 0.007812500]";

// The reply of the example line: times 10 s before, and 1/64, 1/4096 and 1/128 s
// after one another.
ntp_packet example_packet() {
  ntp_packet p;
  std::memset(&p, 0, sizeof p);
  p.magic = NTP_PACKET_MAGIC;
  p.ntp_leap = NTP_LEAP_NONE;
  p.ntp_version = 4;
  p.ntp_mode = NTP_MODE_SERVER;
  p.ntp_stratum = 2;
  p.ntp_poll = 6;
  p.ntp_precision = -23;
  TS_Double(&p.ntp_delay, 0.5);
  TS_Double(&p.ntp_dispersion, 0.25);
  const std::uint8_t refid[4] = {0xc0, 0xa8, 0x01, 0x01};
  std::memcpy(p.ntp_refid, refid, 4);
  TS_Nanosec(&p.ntp_origin, 1500000000, 0);
  p.ntp_reference = p.ntp_origin;
  TS_Add(&p.ntp_reference, -10.0);
  p.ntp_receive = p.ntp_origin;
  TS_Add(&p.ntp_receive, 1.0 / 64);
  p.ntp_transmit = p.ntp_receive;
  TS_Add(&p.ntp_transmit, 1.0 / 4096);
  p.ts_rx = p.ntp_transmit;
  TS_Add(&p.ts_rx, 1.0 / 128);
  return p;
}

std::string format(const ntp_packet& p) {
  char buf[256];
  NTP_Tool_Format(buf, sizeof buf, &p);
  return buf;
}

std::string line_with(const char* from, const char* to) {
  std::string s = kExampleLine;
  std::size_t at = s.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return s.replace(at, std::strlen(from), to);
}

TEST(Format, ExampleLine) {
  std::string line = format(example_packet());
  EXPECT_EQ(line, kExampleLine);
  EXPECT_EQ(line.size(), 126u);
}

TEST(Format, FieldWidths) {
  ntp_packet p = example_packet();
  p.ntp_stratum = 16;
  p.ntp_poll = 255;
  p.ntp_precision = -6;
  EXPECT_EQ(format(p).substr(0, 20), "[0 4 4  16 255   -6 ");
}

// Without both halves of an arrival time there is no local receive time.
TEST(Format, AbsentArrivalTime) {
  struct Case {
    std::uint64_t sec, fraction;
  } cases[] = {{0, 0}, {0, 1ull << 63}, {1500000000, 0}};
  for (const Case& c : cases) {
    ntp_packet p = example_packet();
    p.ts_rx.sec = c.sec;
    p.ts_rx.fraction = c.fraction;
    p.ts_rx.magic = 0;  // as the codec leaves it: never read
    std::string line = format(p);
    EXPECT_EQ(line.substr(line.size() - 13), " 0.000000000]") << c.sec;
  }
}

// The exact fit: 126 characters and the terminator.
TEST(Format, LineFitsItsBufferExactly) {
  char buf[127];
  ntp_packet p = example_packet();
  NTP_Tool_Format(buf, sizeof buf, &p);
  EXPECT_STREQ(buf, kExampleLine);
}

TEST(FormatDeathTest, LineNeverCut) {
  ntp_packet p = example_packet();
  char buf[127];
  EXPECT_DEATH(NTP_Tool_Format(buf, 100, &p), "ntp_tools\\.cpp");
  EXPECT_DEATH(NTP_Tool_Format(buf, 126, &p), "ntp_tools\\.cpp");
  EXPECT_DEATH(NTP_Tool_Format(buf, 0, &p), "len > 0");
  EXPECT_DEATH(NTP_Tool_Format(nullptr, 10, &p), "p != nullptr");
  p.magic = 0;
  EXPECT_DEATH(NTP_Tool_Format(buf, sizeof buf, &p), "NTP_PACKET_MAGIC");
}

void expect_same_time(const timestamp& a, const timestamp& b, double tol, const char* what) {
  EXPECT_EQ(a.magic, TIMESTAMP_MAGIC) << what;
  EXPECT_NEAR(TS_Diff(&a, &b), 0.0, tol) << what;
}

TEST(Scan, ExampleLineFieldByField) {
  ntp_packet p;
  std::memset(&p, 0xee, sizeof p);
  ASSERT_EQ(NTP_Tool_Scan(&p, kExampleLine), 0);
  ntp_packet want = example_packet();
  EXPECT_EQ(p.magic, NTP_PACKET_MAGIC);
  EXPECT_EQ(p.ntp_leap, want.ntp_leap);
  EXPECT_EQ(p.ntp_version, want.ntp_version);
  EXPECT_EQ(p.ntp_mode, want.ntp_mode);
  EXPECT_EQ(p.ntp_stratum, want.ntp_stratum);
  EXPECT_EQ(p.ntp_poll, want.ntp_poll);
  EXPECT_EQ(p.ntp_precision, want.ntp_precision);
  EXPECT_EQ(std::memcmp(p.ntp_refid, want.ntp_refid, 4), 0);
  EXPECT_EQ(p.ntp_origin.sec, 1500000000u);
  EXPECT_EQ(p.ntp_origin.fraction, 0u);
  expect_same_time(p.ntp_delay, want.ntp_delay, 1e-12, "delay");
  expect_same_time(p.ntp_dispersion, want.ntp_dispersion, 1e-12, "dispersion");
  expect_same_time(p.ntp_reference, want.ntp_reference, 1e-12, "reference");
  expect_same_time(p.ntp_receive, want.ntp_receive, 1e-9, "receive");
  expect_same_time(p.ntp_transmit, want.ntp_transmit, 2e-9, "transmit");
  expect_same_time(p.ts_rx, want.ts_rx, 3e-9, "ts_rx");
}

TEST(Scan, AcceptedVariants) {
  ntp_packet p;
  // A zero last number is no local receive time: a zero timestamp, tagged.
  ASSERT_EQ(NTP_Tool_Scan(&p, line_with("0.007812500]", "0.000000000]").c_str()), 0);
  EXPECT_EQ(p.ts_rx.magic, TIMESTAMP_MAGIC);
  EXPECT_EQ(p.ts_rx.sec | p.ts_rx.fraction, 0u);
  // Precision is rounded down.
  ASSERT_EQ(NTP_Tool_Scan(&p, line_with(" -23 ", " -6.5 ").c_str()), 0);
  EXPECT_EQ(p.ntp_precision, -7);
  // Free white space, refid without its prefix, text after the bracket.
  std::string loose = line_with("[0 4 4   2", "[0\t4  4 2");
  loose = loose.replace(loose.find("0xc0a80101"), 10, "C0A80101") + " trailing";
  ASSERT_EQ(NTP_Tool_Scan(&p, loose.c_str()), 0);
  const std::uint8_t refid[4] = {0xc0, 0xa8, 0x01, 0x01};
  EXPECT_EQ(std::memcmp(p.ntp_refid, refid, 4), 0);
  // Byte fields keep their low 8 bits.
  ASSERT_EQ(NTP_Tool_Scan(&p, line_with("[0 4 4   2   6", "[0 260 4 258 262").c_str()), 0);
  EXPECT_EQ(p.ntp_version, 4);
  EXPECT_EQ(p.ntp_stratum, 2);
  EXPECT_EQ(p.ntp_poll, 6);
}

// The last second of the wire's range with a fraction that rounds up prints as
// 2^32 seconds; the reader takes it back without wrapping to zero.
TEST(Scan, OriginBeyondThirtyTwoBits) {
  ntp_packet p = example_packet();
  p.ntp_origin.sec = 0xffffffffu;
  p.ntp_origin.fraction = 0xffffffff00000000ull;
  std::string line = format(p);
  ASSERT_NE(line.find(" 4294967296.000000000 "), std::string::npos) << line;
  ntp_packet back;
  ASSERT_EQ(NTP_Tool_Scan(&back, line.c_str()), 0);
  EXPECT_EQ(back.ntp_origin.sec, 4294967296u);
  EXPECT_EQ(back.ntp_origin.fraction, 0u);
}

// A move back to a hair below a whole second gives a valid time at that
// second (exactly there in double arithmetic, a hair below with x87's wider
// registers), never a fraction that overflows.
TEST(Scan, MoveRoundingToAWholeSecond) {
  struct Case {
    std::string line;
    std::int64_t second;
    const timestamp ntp_packet::*field;
  } cases[] = {
      {line_with(" 0.015625000 ", " -1e-30 "), 1500000000, &ntp_packet::ntp_receive},
      // From a datagram: transmit 60 ns before receive, itself 60 ns after origin.
      {"[0 3 4  16 255  -22 65535.999984741 65535.999984741 0xc0a80101 2459352448.000000000 "
       "1833517696.000000000 0.000000060 -0.000000060 0.000000000]",
       1833517696, &ntp_packet::ntp_transmit},
  };
  for (const Case& c : cases) {
    ntp_packet p;
    ASSERT_EQ(NTP_Tool_Scan(&p, c.line.c_str()), 0) << c.line;
    timestamp want;
    TS_Nanosec(&want, c.second, 0);
    EXPECT_NEAR(TS_Diff(&(p.*c.field), &want), 0.0, 1e-15) << c.line;
    char text[40];
    TS_Format(text, sizeof text, &(p.*c.field));
    EXPECT_EQ(std::string(text), std::to_string(c.second) + ".000000000");
  }
}

// Lines that do not match, or whose values no record can hold: -1, and the
// record as it was.
TEST(Scan, Rejected) {
  std::string no_close = kExampleLine;
  no_close.pop_back();
  const std::string cases[] = {
      "",
      "garbage",
      no_close,
      line_with("0.007812500]", "0.007812500)"),
      line_with(" 0.500000000 ", " -0.500000000 "),           // negative delay
      line_with(" 0.250000000 ", " -0.250000000 "),           // negative dispersion
      line_with(" 0.500000000 ", " inf "),
      line_with(" 0.250000000 ", " nan "),
      line_with(" 0.500000000 ", " 1e20 "),                   // beyond 2^64 seconds
      line_with(".000000000 0.0156", ".0000000000 0.0156"),   // ten fraction digits
      line_with(".000000000 0.0156", ".1000000000 0.0156"),   // 10^9 nanoseconds
      line_with(".000000000 0.0156", ".-5 0.0156"),
      line_with("1500000000.", "9223372036854775808."),       // beyond int64 seconds
      line_with("1500000000.", "-1."),
      line_with(" -23 ", " nan "),
      line_with(" -23 ", " -inf "),
      line_with(" -23 ", " 128 "),
      line_with(" -23 ", " -128.5 "),
      line_with(" -23 ", " 1e300 "),
      line_with("-10.000000000", "-1500000000.5"),            // before the epoch
      line_with("-10.000000000", "nan"),
      line_with(" 0.015625000 ", " 1e20 "),                   // beyond 2^64 seconds
      line_with(" 0.000244141 ", " -inf "),
      line_with(" 0.007812500]", " -1500000001]"),
      line_with(" 0.007812500]", " nan]"),
  };
  for (const std::string& line : cases) {
    ntp_packet p, before;
    std::memset(&p, 0x3c, sizeof p);
    before = p;
    EXPECT_EQ(NTP_Tool_Scan(&p, line.c_str()), -1) << line;
    EXPECT_EQ(std::memcmp(&p, &before, sizeof p), 0) << line;
  }
}

TEST(Scan, WriterAndReaderAgreeOnAnyRecord) {
  // A reply whose fields all differ from the example's, read back.
  ntp_packet p = example_packet();
  p.ntp_leap = NTP_LEAP_UNKNOWN;
  p.ntp_mode = NTP_MODE_PRIVATE;
  p.ntp_stratum = 255;
  p.ntp_precision = -128;
  p.ntp_delay.sec = 65535;
  p.ntp_delay.fraction = 0xffff000000000000ull;
  p.ntp_origin.fraction = 0x0000000100000000ull;  // below a nanosecond
  TS_Add(&p.ntp_receive, -3600.0);
  ntp_packet back;
  ASSERT_EQ(NTP_Tool_Scan(&back, format(p).c_str()), 0);
  EXPECT_EQ(back.ntp_leap, NTP_LEAP_UNKNOWN);
  EXPECT_EQ(back.ntp_mode, NTP_MODE_PRIVATE);
  EXPECT_EQ(back.ntp_stratum, 255);
  EXPECT_EQ(back.ntp_precision, -128);
  expect_same_time(back.ntp_delay, p.ntp_delay, 1e-9, "delay");
  expect_same_time(back.ntp_origin, p.ntp_origin, 1e-9, "origin");
  expect_same_time(back.ntp_receive, p.ntp_receive, 1e-9, "receive");
  expect_same_time(back.ts_rx, p.ts_rx, 3e-9, "ts_rx");
}

}  // namespace
}  // namespace veltor
