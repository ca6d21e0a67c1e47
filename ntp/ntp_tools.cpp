// The client request template and the packet line: one line of text per
// packet, with only the origin written as an absolute time and the others
// relative to it along the chain origin -> receive -> transmit -> arrival.
#include "ntp/ntp_tools.h"

#include <cctype>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "diag/check.h"

namespace veltor {
namespace {

constexpr int TS_TEXT_LEN = 40;  // holds the text of any timestamp

// Appends at *bp, bounded by e. When the text is cut the cursor goes to e, so
// the next append or check fails: a line is never silently shortened.
void bxprintf(char** bp, const char* e, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));

void bxprintf(char** bp, const char* e, const char* fmt, ...) {
  CHECK(*bp < e);
  std::size_t room = static_cast<std::size_t>(e - *bp);
  va_list ap;
  va_start(ap, fmt);
  int n = std::vsnprintf(*bp, room, fmt, ap);
  va_end(ap);
  CHECK(n >= 0);
  *bp += static_cast<std::size_t>(n) < room ? static_cast<std::size_t>(n) : room;
}

void bx_timestamp(char** bp, const char* e, const timestamp* ts) {
  char buf[TS_TEXT_LEN];
  TS_Format(buf, sizeof buf, ts);
  bxprintf(bp, e, " %s", buf);
}

// Moves a copy of from by dt as TS_Add does, when the result lies on the
// timestamp scale: false for a move that is not finite, lands before the
// epoch or reaches 2^64 seconds.
bool ts_move(timestamp* dst, const timestamp* from, double dt) {
  if (!std::isfinite(dt)) return false;
  double x = dt + static_cast<double>(from->fraction) * TWO_POW_M64;
  double w = std::floor(x);
  double sec = static_cast<double>(from->sec) + w;
  if (!(sec >= 0.0 && sec < TWO_POW_64)) return false;
  *dst = *from;
  TS_Add(dst, dt);
  return true;
}

// A duration the writer can have produced: TS_Double takes it as it is.
bool duration_ok(double d) { return d >= 0.0 && d < TWO_POW_64; }

// Digits of the origin's fraction as the reader consumed them: more than
// nine cannot come from the writer and would misread as nanoseconds.
int count_digits(const char* p, const char* end) {
  int n = 0;
  for (; p < end; p++) n += std::isdigit(static_cast<unsigned char>(*p)) ? 1 : 0;
  return n;
}

// The fields of a packet line as read, before they are checked.
struct scanned_line {
  unsigned leap, version, mode, stratum, poll;
  double precision, delay, dispersion;
  unsigned refid;
  double reference;
  unsigned long long origin_sec;
  unsigned origin_nsec;
  double receive, transmit, rx;
  char close;
};

bool scan_fields(scanned_line* s, const char* str) {
  // No field the writer prints has an "n" in it, but "nan" and "inf" have:
  // some C libraries (AROS's) read them as 0 for "%lf" instead of as values
  // that are not finite, which the checks below would refuse. What follows
  // the closing bracket is no field.
  const std::size_t fields = std::strcspn(str, "]");
  if (std::strcspn(str, "nN") < fields) return false;
  int frac_start = 0, frac_end = 0;
  int n = std::sscanf(str,
                      "[%u %u %u %u %u %lf %lf %lf %x %lf %llu.%n%u%n %lf %lf %lf%c",
                      &s->leap, &s->version, &s->mode, &s->stratum, &s->poll,
                      &s->precision, &s->delay, &s->dispersion, &s->refid,
                      &s->reference, &s->origin_sec, &frac_start, &s->origin_nsec,
                      &frac_end, &s->receive, &s->transmit, &s->rx, &s->close);
  if (n != 16 || s->close != ']') return false;
  if (count_digits(str + frac_start, str + frac_end) > 9) return false;
  return s->origin_nsec < 1000000000u && s->origin_sec <= INT64_MAX;
}

// Rebuilds the record from checked fields into pkt; false, and pkt is left
// alone, when a value has no place in a record.
bool fill_packet(ntp_packet* pkt, const scanned_line& s) {
  double precision = std::floor(s.precision);
  if (!(precision >= -128.0 && precision <= 127.0)) return false;
  if (!duration_ok(s.delay) || !duration_ok(s.dispersion)) return false;

  ntp_packet p;
  std::memset(&p, 0, sizeof p);
  p.magic = NTP_PACKET_MAGIC;
  p.ntp_leap = static_cast<ntp_leap_t>(s.leap);
  p.ntp_version = static_cast<std::uint8_t>(s.version);
  p.ntp_mode = static_cast<ntp_mode_t>(s.mode);
  p.ntp_stratum = static_cast<std::uint8_t>(s.stratum);
  p.ntp_poll = static_cast<std::uint8_t>(s.poll);
  p.ntp_precision = static_cast<std::int8_t>(precision);
  TS_Double(&p.ntp_delay, s.delay);
  TS_Double(&p.ntp_dispersion, s.dispersion);
  for (int i = 0; i < 4; i++) p.ntp_refid[i] = static_cast<std::uint8_t>(s.refid >> (24 - 8 * i));
  TS_Nanosec(&p.ntp_origin, static_cast<std::int64_t>(s.origin_sec),
             static_cast<std::int64_t>(s.origin_nsec));
  if (!ts_move(&p.ntp_reference, &p.ntp_origin, s.reference)) return false;
  if (!ts_move(&p.ntp_receive, &p.ntp_origin, s.receive)) return false;
  if (!ts_move(&p.ntp_transmit, &p.ntp_receive, s.transmit)) return false;
  if (s.rx == 0.0) {
    TS_Nanosec(&p.ts_rx, 0, 0);  // no local receive time
  } else if (!ts_move(&p.ts_rx, &p.ntp_transmit, s.rx)) {
    return false;
  }
  *pkt = p;
  return true;
}

}  // namespace

void NTP_Tool_Client_Req(ntp_packet* np) {
  CHECK(np != nullptr);
  std::memset(np, 0, sizeof *np);
  np->magic = NTP_PACKET_MAGIC;
  np->ntp_leap = NTP_LEAP_UNKNOWN;
  np->ntp_version = 4;
  np->ntp_mode = NTP_MODE_CLIENT;
  np->ntp_stratum = 0;
  np->ntp_poll = 4;
  np->ntp_precision = -6;
  TS_Nanosec(&np->ntp_delay, 1, 0);
  TS_Nanosec(&np->ntp_dispersion, 1, 0);
  TS_Nanosec(&np->ntp_reference, 0, 0);
  TS_Nanosec(&np->ntp_origin, 0, 0);
  TS_Nanosec(&np->ntp_receive, 0, 0);
  // The peer exchange puts unpredictable bits into ntp_transmit before every
  // send; ts_rx stays zero.
  TS_Nanosec(&np->ntp_transmit, 0, 0);
}

void NTP_Tool_Format(char* p, std::size_t len, const ntp_packet* pkt) {
  CHECK(p != nullptr);
  CHECK(len > 0);
  CHECK_OBJ(pkt, NTP_PACKET_MAGIC);
  const char* e = p + len;
  bxprintf(&p, e, "[%d", static_cast<int>(pkt->ntp_leap));
  bxprintf(&p, e, " %u", static_cast<unsigned>(pkt->ntp_version));
  bxprintf(&p, e, " %d", static_cast<int>(pkt->ntp_mode));
  bxprintf(&p, e, " %3u", static_cast<unsigned>(pkt->ntp_stratum));
  bxprintf(&p, e, " %3u", static_cast<unsigned>(pkt->ntp_poll));
  bxprintf(&p, e, " %4d", static_cast<int>(pkt->ntp_precision));
  bx_timestamp(&p, e, &pkt->ntp_delay);
  CHECK(p < e);
  bx_timestamp(&p, e, &pkt->ntp_dispersion);
  CHECK(p < e);
  const std::uint8_t* r = pkt->ntp_refid;
  bxprintf(&p, e, " 0x%02x%02x%02x%02x", r[0], r[1], r[2], r[3]);
  bxprintf(&p, e, " %.9f", TS_Diff(&pkt->ntp_reference, &pkt->ntp_origin));
  bx_timestamp(&p, e, &pkt->ntp_origin);
  CHECK(p < e);
  bxprintf(&p, e, " %.9f", TS_Diff(&pkt->ntp_receive, &pkt->ntp_origin));
  bxprintf(&p, e, " %.9f", TS_Diff(&pkt->ntp_transmit, &pkt->ntp_receive));
  // An arrival time with a zero second or fraction was never taken.
  double rx = 0.0;
  if (pkt->ts_rx.sec != 0 && pkt->ts_rx.fraction != 0)
    rx = TS_Diff(&pkt->ts_rx, &pkt->ntp_transmit);
  bxprintf(&p, e, " %.9f]", rx);
  CHECK(p < e);
}

int NTP_Tool_Scan(ntp_packet* pkt, const char* str) {
  CHECK(pkt != nullptr);
  CHECK(str != nullptr);
  scanned_line s;
  if (!scan_fields(&s, str)) return -1;
  return fill_packet(pkt, s) ? 0 : -1;
}

}  // namespace veltor
