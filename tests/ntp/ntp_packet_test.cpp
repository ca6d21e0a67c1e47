/*
 * Checks how the 48 bytes of an NTP packet map to and from an ntp_packet record. Most tests start
 * from kReply or a fresh client request, change a few bytes or fields, and go through the helpers
 * unpacked and packed, so that one direction can be compared with bytes or values known from the
 * other. The fixture installs a fake clock before each test. The death tests reuse it to show that
 * a broken precondition ends the process.
 */
#include "ntp/ntp_packet.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>

#include "ntp/ntp_tools.h"
#include "tests/support/fake_clock.h"

namespace veltor {
namespace {

using Bytes = std::array<unsigned char, 48>;

// A server reply with every field distinct, stratum below 15 so it packs too.
const Bytes kReply = {
    0x24, 0x02, 0x06, 0xe9,                          // leap 0, v4, mode 4; 2; 6; -23
    0x00, 0x00, 0x80, 0x00, 0x12, 0x34, 0xab, 0xcd,  // root delay, dispersion
    0x47, 0x50, 0x53, 0x00,                          // refid
    0xe3, 0x00, 0x00, 0x01, 0x80, 0x00, 0x00, 0x00,  // reference
    0xe3, 0x00, 0x00, 0x0b, 0x00, 0x00, 0x00, 0x01,  // origin
    0xe3, 0x00, 0x00, 0x0b, 0x04, 0x00, 0x00, 0x00,  // receive
    0xe3, 0x00, 0x00, 0x0b, 0xff, 0xff, 0xff, 0xff,  // transmit
};

// Uses EXPECT because ASSERT cannot be used in a function that returns a value, so a failed decode
// is reported but the caller still goes on with the record.
ntp_packet unpacked(const Bytes& b) {
  ntp_packet np;
  EXPECT_EQ(NTP_Packet_Unpack(&np, b.data(), b.size()), &np);
  return np;
}

Bytes packed(ntp_packet* np) {
  Bytes b{};
  EXPECT_EQ(NTP_Packet_Pack(b.data(), b.size(), np), 48);
  return b;
}

class Packet : public ::testing::Test {
 protected:
  void SetUp() override { testing::install_fake_clock(1500000000.0); }
};

TEST_F(Packet, ClientRequestOnTheWire) {
  ntp_packet np;
  std::memset(&np, 0xa5, sizeof np);  // old contents do not matter
  NTP_Tool_Client_Req(&np);
  EXPECT_EQ(np.magic, NTP_PACKET_MAGIC);
  // The OR is zero only if all three fields are, so one check covers the whole timestamp.
  EXPECT_EQ(np.ts_rx.sec | np.ts_rx.fraction | np.ts_rx.magic, 0u);
  Bytes b = packed(&np);
  // 0xe3 is 11 100 011 in bits: leap 3, version 4, mode 3 (client). Then stratum 0, poll 4 and
  // precision 0xfa, which is -6 as a signed byte. Delay and dispersion are 16.16 fixed point, so
  // 00 01 00 00 is one second.
  const unsigned char head[16] = {0xe3, 0x00, 0x04, 0xfa, 0x00, 0x01, 0x00, 0x00,
                                  0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  // NTP counts seconds from 1900 and the records count from 1978, so a zero timestamp goes out as
  // the distance between the two, 0x92b6bd80.
  const unsigned char zero_1978[8] = {0x92, 0xb6, 0xbd, 0x80, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(b.data(), head, 16), 0);
  // Reference, origin and receive times. The transmit time at byte 40 is not compared here; the
  // next test covers it.
  for (int off : {16, 24, 32}) EXPECT_EQ(std::memcmp(b.data() + off, zero_1978, 8), 0) << off;
}

// A transmit time is packed as the record holds it, whatever the clock
// reads: its 64 bits go on the wire unchanged, and come back from it.
TEST_F(Packet, TransmitBitsGoOnTheWireAsTheyAre) {
  const std::uint64_t cases[] = {0, ~std::uint64_t{0}, 0x92b6bd8000000000ull, 0x0123456789abcdefull,
                                 0xfedcba9876543210ull};
  for (std::uint64_t bits : cases) {
    ntp_packet np;
    NTP_Tool_Client_Req(&np);
    ASSERT_EQ(NTP_Packet_FromWire(&np.ntp_transmit, bits), &np.ntp_transmit);
    EXPECT_EQ(np.ntp_transmit.magic, TIMESTAMP_MAGIC);
    EXPECT_EQ(NTP_Packet_Wire(&np.ntp_transmit), bits);
    Bytes b = packed(&np);
    std::uint64_t on_wire = 0;
    // Rebuilds the value with the most significant byte first, which is network order.
    for (int i = 40; i < 48; i++) on_wire = on_wire << 8 | b[i];
    EXPECT_EQ(on_wire, bits) << std::hex << bits;
    ntp_packet back = unpacked(b);
    EXPECT_EQ(NTP_Packet_Wire(&back.ntp_origin), 0x92b6bd8000000000ull);
    EXPECT_EQ(NTP_Packet_Wire(&back.ntp_transmit), bits);
  }
  // A clock reading goes out cut to the wire's 32 bits of fraction.
  timestamp t;
  TS_Nanosec(&t, 1500000000, 0);
  t.fraction = 0x123456789abcdef0ull;
  // The sum is 0xec1eec80 and fits 32 bits. The dropped half of the fraction, 0x9abcdef0, is above
  // one half, so rounding instead of cutting would give 0x12345679 and fail here.
  EXPECT_EQ(NTP_Packet_Wire(&t), (std::uint64_t{1500000000u + 0x92b6bd80u} << 32) | 0x12345678u);
}

TEST_F(Packet, OnlyFortyEightBytesDecode) {
  unsigned char buf[49] = {};
  ntp_packet np, before;
  // A known pattern shows, by the comparison below, that a refused length leaves the caller's
  // record untouched.
  std::memset(&np, 0x5a, sizeof np);
  before = np;
  EXPECT_EQ(NTP_Packet_Unpack(&np, buf, 47), nullptr);
  EXPECT_EQ(NTP_Packet_Unpack(&np, buf, 49), nullptr);
  EXPECT_EQ(NTP_Packet_Unpack(nullptr, buf, 0), nullptr);
  EXPECT_EQ(std::memcmp(&np, &before, sizeof np), 0);
  EXPECT_EQ(NTP_Packet_Unpack(&np, buf, 48), &np);
  // ts_rx is cleared whole, tag included: no arrival time yet.
  EXPECT_EQ(np.ts_rx.magic | np.ts_rx.sec | np.ts_rx.fraction, 0u);

  // With a null destination the call supplies the record itself, but only for the right length:
  // the null call with length 0 above returned null.
  ntp_packet* fresh = NTP_Packet_Unpack(nullptr, kReply.data(), 48);
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(fresh->magic, NTP_PACKET_MAGIC);
  EXPECT_EQ(fresh->ntp_stratum, 2);
}

TEST_F(Packet, ReplyFieldsDecode) {
  ntp_packet np = unpacked(kReply);
  EXPECT_EQ(np.ntp_leap, NTP_LEAP_NONE);
  EXPECT_EQ(np.ntp_version, 4);
  EXPECT_EQ(np.ntp_mode, NTP_MODE_SERVER);
  EXPECT_EQ(np.ntp_poll, 6);
  EXPECT_EQ(np.ntp_precision, -23);
  EXPECT_EQ(np.ntp_delay.sec, 0u);
  // The 16 wire bits of fraction become the top bits of a 64-bit fraction: 0x8000 moves to
  // 0x8000000000000000, half a second.
  EXPECT_EQ(np.ntp_delay.fraction, 0x8000000000000000ull);
  EXPECT_EQ(np.ntp_dispersion.sec, 0x1234u);
  EXPECT_EQ(np.ntp_dispersion.fraction, 0xabcd000000000000ull);
  // Four bytes are compared, so the zero that ends "GPS" must match the last refid byte too.
  EXPECT_EQ(std::memcmp(np.ntp_refid, "GPS", 4), 0);
  // 0xe3000001 - 0x92b6bd80: seconds since 1978.
  EXPECT_EQ(np.ntp_reference.sec, 0x50494281u);
  EXPECT_EQ(np.ntp_reference.fraction, 0x8000000000000000ull);
  EXPECT_EQ(np.ntp_origin.fraction, 0x0000000100000000ull);
  EXPECT_EQ(np.ntp_transmit.fraction, 0xffffffff00000000ull);
  for (const timestamp* t : {&np.ntp_delay, &np.ntp_dispersion, &np.ntp_reference,
                             &np.ntp_origin, &np.ntp_receive, &np.ntp_transmit})
    EXPECT_EQ(t->magic, TIMESTAMP_MAGIC);
}

TEST_F(Packet, EraConversions) {
  struct Case {
    std::uint32_t wire;
    std::uint64_t sec;
  };
  const Case cases[] = {
      {0x92b6bd80u, 0},           // 1978-01-01, the epoch of the system clock
      {0xffffffffu, 1833517695},  // last second of NTP era 0
      {0x00000000u, 1833517696},  // 2036-02-07 06:28:16, read as era 1
      {0x92b6bd7fu, 0xffffffffu},  // last second the scale reaches
  };
  for (const Case& c : cases) {
    Bytes b = kReply;
    // Replaces only the transmit seconds, high byte first; the fraction stays as in kReply.
    // Decoding subtracts 0x92b6bd80 modulo 2^32, so wire 0 gives 1833517696.
    for (int i = 0; i < 4; i++) b[40 + i] = static_cast<unsigned char>(c.wire >> (24 - 8 * i));
    ntp_packet np = unpacked(b);
    EXPECT_EQ(np.ntp_transmit.sec, c.sec) << std::hex << c.wire;
    // Encoding takes the low 32 bits of sec only: 2^32 more seconds encode the same.
    np.ntp_origin = np.ntp_transmit;
    np.ntp_origin.sec += 1ull << 32;
    Bytes out = packed(&np);
    // The origin at byte 24 was copied from the decoded transmit time, so it must match the
    // transmit bytes at 40 that went in.
    EXPECT_EQ(std::memcmp(out.data() + 24, b.data() + 40, 8), 0) << std::hex << c.wire;
  }
}

// Bytes 0 to 39 come back exactly; fraction bits below the wire's are dropped.
TEST_F(Packet, RoundTripAndTruncation) {
  ntp_packet np = unpacked(kReply);
  np.ntp_reference.fraction |= 0xffffffffull;
  // The delay keeps 16 bits of fraction on the wire and the reference time 32, so 48 and 32 low
  // bits are set here. Rounding up would change the last wire byte of either.
  np.ntp_delay.fraction |= 0x0000ffffffffffffull;
  np.ntp_dispersion.fraction |= 1;
  Bytes out = packed(&np);
  EXPECT_EQ(std::memcmp(out.data(), kReply.data(), 40), 0);
}

TEST_F(Packet, ExtremeFieldValues) {
  Bytes b = kReply;
  b[1] = 16;    // stratum 16 (unsynchronised) decodes
  b[3] = 0xfa;  // precision -6
  // The largest delay the wire can hold, 65535 + 65535/65536 seconds.
  for (int i = 4; i < 8; i++) b[i] = 0xff;
  ntp_packet np = unpacked(b);
  EXPECT_EQ(np.ntp_stratum, 16);
  EXPECT_EQ(np.ntp_precision, -6);
  EXPECT_EQ(np.ntp_delay.sec, 65535u);
  EXPECT_EQ(np.ntp_delay.fraction, 0xffff000000000000ull);
  // Packing insists on a stratum below 15 while decoding accepts 16, so the record needs a lower
  // one before it can go out again.
  np.ntp_stratum = 14;
  Bytes out = packed(&np);
  EXPECT_EQ(out[3], 0xfa);
  EXPECT_EQ(std::memcmp(out.data() + 4, b.data() + 4, 4), 0);
  b[1] = 15;
  EXPECT_EQ(unpacked(b).ntp_stratum, 15);
}

using PacketDeathTest = Packet;

TEST_F(PacketDeathTest, PackPreconditions) {
  ntp_packet np;
  NTP_Tool_Client_Req(&np);
  unsigned char buf[48];
  EXPECT_DEATH(NTP_Packet_Pack(nullptr, 48, &np), "ptr != nullptr");
  EXPECT_DEATH(NTP_Packet_Pack(buf, 47, &np), "len >= NTP_PACKET_LEN");
  EXPECT_DEATH(NTP_Packet_Pack(buf, 48, nullptr), "ntp_packet\\.cpp");
  // Each case starts from a good copy and spoils one field, so the check named in the pattern is
  // the one that fires. The calls run in a child process, which leaves np and buf usable here.
  ntp_packet bad = np;
  bad.magic = 0;
  EXPECT_DEATH(NTP_Packet_Pack(buf, 48, &bad), "NTP_PACKET_MAGIC");
  bad = np;
  // The version has three bits on the wire, so 7 is the largest that fits.
  bad.ntp_version = 8;
  EXPECT_DEATH(NTP_Packet_Pack(buf, 48, &bad), "Condition\\(np->ntp_version < 8\\)");
  bad = np;
  bad.ntp_stratum = 15;
  EXPECT_DEATH(NTP_Packet_Pack(buf, 48, &bad), "Condition\\(np->ntp_stratum < 15\\)");
  bad = np;
  // Whole seconds of dispersion have 16 bits on the wire; 65536 would need a 17th.
  bad.ntp_dispersion.sec = 65536;
  EXPECT_DEATH(NTP_Packet_Pack(buf, 48, &bad), "Condition\\(ts->sec < 65536\\)");
  bad = np;
  bad.ntp_receive.magic = 0;
  EXPECT_DEATH(NTP_Packet_Pack(buf, 48, &bad), "ntp_packet\\.cpp.*TIMESTAMP_MAGIC");
}

TEST_F(PacketDeathTest, NullArguments) {
  ntp_packet np;
  // The file name in the pattern ties the failure to the function's own check, not to one further
  // down.
  EXPECT_DEATH(NTP_Packet_Unpack(&np, nullptr, 48), "ntp_packet\\.cpp.*ptr != nullptr");
  EXPECT_DEATH(NTP_Tool_Client_Req(nullptr), "ntp_tools\\.cpp.*np != nullptr");
}

}  // namespace
}  // namespace veltor
