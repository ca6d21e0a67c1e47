// The NTP packet record and its exact 48-byte wire form.
#pragma once

#include <cstddef>
#include <cstdint>

#include "time/time_stuff.h"

namespace veltor {

constexpr std::uint32_t NTP_PACKET_MAGIC = 0x78b7f0be;

enum ntp_leap_t : std::int32_t {
  NTP_LEAP_NONE = 0,
  NTP_LEAP_ADD = 1,
  NTP_LEAP_DEL = 2,
  NTP_LEAP_UNKNOWN = 3,
};

enum ntp_mode_t : std::int32_t {
  NTP_MODE_RESERVED = 0,
  NTP_MODE_SYMMETRIC_ACTIVE = 1,
  NTP_MODE_SYMMETRIC_PASSIVE = 2,
  NTP_MODE_CLIENT = 3,
  NTP_MODE_SERVER = 4,
  NTP_MODE_BROADCAST = 5,
  NTP_MODE_CONTROL = 6,
  NTP_MODE_PRIVATE = 7,
};

struct ntp_packet {
  std::uint32_t magic;
  ntp_leap_t ntp_leap;
  std::uint8_t ntp_version;
  ntp_mode_t ntp_mode;
  std::uint8_t ntp_stratum;
  std::uint8_t ntp_poll;
  std::int8_t ntp_precision;
  timestamp ntp_delay;
  timestamp ntp_dispersion;
  std::uint8_t ntp_refid[4];  // wire byte order
  timestamp ntp_reference;
  timestamp ntp_origin;
  timestamp ntp_receive;
  timestamp ntp_transmit;
  timestamp ts_rx;  // local arrival time, set by the peer exchange
};

constexpr std::size_t NTP_PACKET_LEN = 48;

// True for the value an all-zero wire timestamp decodes to: a server's way of
// saying it has no time to give.
bool NTP_Packet_ZeroTime(const timestamp* ts);

ntp_packet* NTP_Packet_Unpack(ntp_packet* np, const void* ptr, std::size_t len);
// Packs the record as it is: the caller has put in its transmit time.
int NTP_Packet_Pack(void* ptr, std::size_t len, ntp_packet* np);

// A timestamp as its 64 bits on the wire (era seconds, then the top 32 bits
// of the fraction), and back: the bits are what a reply must echo exactly.
std::uint64_t NTP_Packet_Wire(const timestamp* ts);
timestamp* NTP_Packet_FromWire(timestamp* ts, std::uint64_t bits);

}  // namespace veltor
