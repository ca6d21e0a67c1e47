// The NTP packet record and its 48-byte wire form. Timestamps count seconds
// from 1978-01-01 00:00:00 UTC; the wire counts from 1900 in 32-bit eras, so
// the conversions work modulo 2^32 on the low 32 bits of the seconds.
#include "ntp/ntp_packet.h"

#include <cstring>

#include "aros/timer.h"
#include "diag/check.h"
#include "driver/mem.h"

namespace veltor {
namespace {

// 1978-01-01 00:00:00 UTC as an NTP second, and its complement modulo 2^32.
constexpr std::uint32_t NTP_EPOCH_1978 = aros::EPOCH_1978_NTP;
constexpr std::uint32_t NTP_TO_1978 = 0u - NTP_EPOCH_1978;

std::uint16_t get16(const unsigned char* b) {
  return static_cast<std::uint16_t>(b[0] << 8 | b[1]);
}

std::uint32_t get32(const unsigned char* b) {
  return static_cast<std::uint32_t>(get16(b)) << 16 | get16(b + 2);
}

void put16(unsigned char* b, std::uint64_t v) {
  b[0] = static_cast<unsigned char>(v >> 8);
  b[1] = static_cast<unsigned char>(v);
}

void put32(unsigned char* b, std::uint64_t v) {
  put16(b, v >> 16);
  put16(b + 2, v);
}

// NTP short format: 16 bits of seconds, the top 16 bits of the fraction.
void ts_2ntp32(unsigned char* buf, const timestamp* ts) {
  CHECK_OBJ(ts, TIMESTAMP_MAGIC);
  CHECK(ts->sec < 65536);
  put16(buf, ts->sec);
  put16(buf + 2, ts->fraction >> 48);
}

// NTP timestamp format: the era-relative seconds, the top 32 bits of the
// fraction (the rest is dropped, not rounded).
void ts_2ntp64(unsigned char* buf, const timestamp* ts) {
  CHECK_OBJ(ts, TIMESTAMP_MAGIC);
  put32(buf, static_cast<std::uint32_t>(ts->sec + NTP_EPOCH_1978));
  put32(buf + 4, ts->fraction >> 32);
}

void ntp32_2ts(timestamp* ts, const unsigned char* buf) {
  std::memset(ts, 0, sizeof *ts);
  ts->magic = TIMESTAMP_MAGIC;
  ts->sec = get16(buf);
  ts->fraction = static_cast<std::uint64_t>(get16(buf + 2)) << 48;
}

void ntp64_2ts(timestamp* ts, const unsigned char* buf) {
  std::memset(ts, 0, sizeof *ts);
  ts->magic = TIMESTAMP_MAGIC;
  ts->sec = static_cast<std::uint32_t>(get32(buf) + NTP_TO_1978);
  ts->fraction = static_cast<std::uint64_t>(get32(buf + 4)) << 32;
}

}  // namespace

bool NTP_Packet_ZeroTime(const timestamp* ts) {
  CHECK_OBJ(ts, TIMESTAMP_MAGIC);
  return ts->sec == NTP_TO_1978 && ts->fraction == 0;
}

ntp_packet* NTP_Packet_Unpack(ntp_packet* np, const void* ptr, std::size_t len) {
  CHECK(ptr != nullptr);
  if (len != NTP_PACKET_LEN) return nullptr;
  if (np == nullptr) {
    ALLOC_RECORD(np, NTP_PACKET_MAGIC);
  } else {
    std::memset(np, 0, sizeof *np);
    np->magic = NTP_PACKET_MAGIC;
  }
  const auto* b = static_cast<const unsigned char*>(ptr);
  np->ntp_leap = static_cast<ntp_leap_t>(b[0] >> 6);
  np->ntp_version = static_cast<std::uint8_t>((b[0] >> 3) & 7);
  np->ntp_mode = static_cast<ntp_mode_t>(b[0] & 7);
  np->ntp_stratum = b[1];
  np->ntp_poll = b[2];
  np->ntp_precision = static_cast<std::int8_t>(b[3]);
  ntp32_2ts(&np->ntp_delay, b + 4);
  ntp32_2ts(&np->ntp_dispersion, b + 8);
  std::memcpy(np->ntp_refid, b + 12, sizeof np->ntp_refid);
  ntp64_2ts(&np->ntp_reference, b + 16);
  ntp64_2ts(&np->ntp_origin, b + 24);
  ntp64_2ts(&np->ntp_receive, b + 32);
  ntp64_2ts(&np->ntp_transmit, b + 40);
  return np;  // ts_rx stays all zero: only the peer exchange knows the arrival
}

int NTP_Packet_Pack(void* ptr, std::size_t len, ntp_packet* np) {
  CHECK(ptr != nullptr);
  CHECK(len >= NTP_PACKET_LEN);
  CHECK_OBJ(np, NTP_PACKET_MAGIC);
  CHECK(np->ntp_version < 8);
  CHECK(np->ntp_stratum < 15);
  auto* b = static_cast<unsigned char*>(ptr);
  // Leap and mode are kept in range by the record; the shifts are done
  // unsigned so that the byte is simply cut to 8 bits.
  b[0] = static_cast<unsigned char>(static_cast<unsigned>(np->ntp_leap) << 6 |
                                    static_cast<unsigned>(np->ntp_version) << 3 |
                                    static_cast<unsigned>(np->ntp_mode));
  b[1] = np->ntp_stratum;
  b[2] = np->ntp_poll;
  b[3] = static_cast<unsigned char>(np->ntp_precision);
  ts_2ntp32(b + 4, &np->ntp_delay);
  ts_2ntp32(b + 8, &np->ntp_dispersion);
  std::memcpy(b + 12, np->ntp_refid, sizeof np->ntp_refid);
  ts_2ntp64(b + 16, &np->ntp_reference);
  ts_2ntp64(b + 24, &np->ntp_origin);
  ts_2ntp64(b + 32, &np->ntp_receive);
  ts_2ntp64(b + 40, &np->ntp_transmit);
  return static_cast<int>(NTP_PACKET_LEN);
}

std::uint64_t NTP_Packet_Wire(const timestamp* ts) {
  unsigned char b[8];
  ts_2ntp64(b, ts);
  return static_cast<std::uint64_t>(get32(b)) << 32 | get32(b + 4);
}

timestamp* NTP_Packet_FromWire(timestamp* ts, std::uint64_t bits) {
  CHECK(ts != nullptr);
  unsigned char b[8];
  put32(b, bits >> 32);
  put32(b + 4, bits);
  ntp64_2ts(ts, b);
  return ts;
}

}  // namespace veltor
