// The per-peer packet filter. Each accepted reply is written to the trace,
// dropped when a client must not use it, and otherwise turned into the
// interval [lo, hi] that holds the local clock's offset (local minus server).
// Running averages of both ends tell when one path's delay is out of line; the
// estimate of such a sample is then taken from the undisturbed path.
#include "discipline/ntp_filter.h"

#include <cmath>

#include "aros/rounded.h"
#include "diag/check.h"
#include "discipline/combine_delta.h"
#include "driver/mem.h"
#include "ntp/ntp_tools.h"
#include "time/time_stuff.h"

namespace veltor {

using aros::rounded;

double param_ntp_filter_average = 20;
double param_ntp_filter_threshold = 3;

param_row ntp_filter_param_table[] = {
    {"ntp_filter_average", &param_ntp_filter_average, 3, 1000, 20,
     "Exponential average divisor for average packet delays.  "
     "The value chosen is a compromise between gliding through congestionof common "
     "durations and reacting to large-scale routing changesin a timely manner.  "
     "In reality there is no way to tell the two apart.",
     nullptr},
    {"ntp_filter_threshold", &param_ntp_filter_threshold, 0.01, 10, 3,
     "Packet delays exceeding the average by this factor are untrustworthy.  "
     "Setting this too high increases noise from (mild) congestion.  "
     "Setting it too low throws away adequate timestamps.",
     nullptr},
    {nullptr, nullptr, 0, 0, 0, nullptr, nullptr},
};

namespace {

constexpr double REF_AFTER_TX_LIMIT = -2e-9;  // seconds of reference after transmit
constexpr double ANCIENT_REF_LIMIT = 2048.0;  // seconds of reference before transmit
constexpr int MAX_STRATUM = 15;
// A server whose own distance to its reference, half its root delay plus its
// root dispersion, is larger than this does not know the time well enough to
// be stepped to; one that is not synchronised says 65535 s of both.
constexpr double MAX_ROOT_DISTANCE = 3.0;  // seconds

// How a sample stands against the averages.
enum nf_class {
  NF_BOTH_OUT = 1,  // both paths out of line: kept as it is
  NF_LO_OUT = 2,    // the request path took unusually long
  NF_HI_OUT = 3,    // the reply path took unusually long
  NF_IN_LINE = 4,
};

void nf_reset(ntp_filter* nf) {
  nf->navg = 0.0;
  nf->avg_lo = nf->avg_mid = nf->avg_hi = 0.0;
  nf->avg_lo_sq = nf->avg_hi_sq = 0.0;
  nf->generation = TB_generation;
}

// A root delay or dispersion in seconds.
double nf_duration(const timestamp* t) {
  return rounded(static_cast<double>(t->sec) + rounded(static_cast<double>(t->fraction) * 0x1p-64));
}

double nf_root_distance(const ntp_packet* rxp) {
  return rounded(nf_duration(&rxp->ntp_delay) * 0.5 + nf_duration(&rxp->ntp_dispersion));
}

// The tests a reply must pass before its timestamps are used; a failure is
// reported on the trace (an unsynchronised server silently) and ends the call.
bool nf_usable(ocx* o, const ntp_packet* rxp) {
  if (rxp->ntp_leap == NTP_LEAP_UNKNOWN) return false;
  if (rxp->ntp_version != 3 && rxp->ntp_version != 4) {
    Put(o, OCX_TRACE, "NF Bad version %d\n", rxp->ntp_version);
    return false;
  }
  if (rxp->ntp_mode != NTP_MODE_SERVER) {
    Put(o, OCX_TRACE, "NF Bad mode %d\n", rxp->ntp_mode);
    return false;
  }
  if (rxp->ntp_stratum == 0 || rxp->ntp_stratum > MAX_STRATUM) {
    Put(o, OCX_TRACE, "NF Bad stratum %d\n", rxp->ntp_stratum);
    return false;
  }
  // All-zero receive or transmit times: the server has no time to give.
  const bool zero_rx = NTP_Packet_ZeroTime(&rxp->ntp_receive);
  const bool zero_tx = NTP_Packet_ZeroTime(&rxp->ntp_transmit);
  if (zero_rx || zero_tx) {
    Put(o, OCX_TRACE, "NF zero time%s%s\n", zero_rx ? " rx" : "", zero_tx ? " tx" : "");
    return false;
  }
  const double root = nf_root_distance(rxp);
  if (root > MAX_ROOT_DISTANCE) {
    Put(o, OCX_TRACE, "NF root distance %.3e\n", root);
    return false;
  }
  // A server that stamps receive and transmit from one reading of its clock
  // sends them equal; only a transmit before the receive is a lie.
  double d = TS_Diff(&rxp->ntp_transmit, &rxp->ntp_receive);
  if (d < 0.0) {
    Put(o, OCX_TRACE, "NF rx after tx %.3e\n", d);
    return false;
  }
  d = TS_Diff(&rxp->ntp_transmit, &rxp->ntp_reference);
  if (d < REF_AFTER_TX_LIMIT) {
    Put(o, OCX_TRACE, "NF ref after tx %.3e\n", d);
    return false;
  }
  if (d > ANCIENT_REF_LIMIT) {
    Put(o, OCX_TRACE, "NF ancient ref %.3e\n", d);
    return false;
  }
  return true;
}

// The filter's classes rest on differences of nearly equal values, so every
// intermediate result below is rounded to a double as x86-64 computes it:
// 32-bit x86 then classes samples alike, where its wider intermediates would
// turn the spread of equal samples into a rounding error, or a NaN.

// The spread of one end from its averages; a slightly negative variance from
// rounding gives a NaN, whose limit then never puts that end out of line.
double nf_spread(const ntp_filter* nf, double avg, double avg_sq) {
  if (!(nf->navg > 2)) return 0.0;
  return rounded(std::sqrt(rounded(avg_sq - rounded(avg * avg))));
}

// The limit threshold spreads below (sign -1) or above (+1) the average.
double nf_limit(double avg, double sign, double spread) {
  return rounded(avg + sign * rounded(param_ntp_filter_threshold * spread));
}

void nf_average(double* avg, double x, double w) {
  *avg += rounded(rounded(rounded(x) - *avg) / w);
}

// Sorts the sample against the limits and repairs mid from the undisturbed side.
nf_class nf_classify(ntp_filter* nf, double lo_lim, double hi_lim) {
  bool lo_out = nf->lo < lo_lim;
  bool hi_out = nf->hi > hi_lim;
  if (lo_out && hi_out) return NF_BOTH_OUT;
  if (nf->navg > 3 && lo_out) {
    nf->mid = nf->avg_mid + rounded(nf->hi - nf->avg_hi);
    return NF_LO_OUT;
  }
  if (nf->navg > 3 && hi_out) {
    nf->mid = nf->avg_mid + rounded(nf->lo - nf->avg_lo);
    return NF_HI_OUT;
  }
  return NF_IN_LINE;
}

bool nf_filter(ocx* o, ntp_peer* np) {
  CHECK_OBJ(np, NTP_PEER_MAGIC);
  auto* nf = static_cast<ntp_filter*>(np->filter_priv);
  CHECK_OBJ(nf, NTP_FILTER_MAGIC);
  if (nf->generation != TB_generation) nf_reset(nf);
  const ntp_packet* rxp = np->rx_pkt;
  CHECK_OBJ(rxp, NTP_PACKET_MAGIC);

  char line[256];
  NTP_Tool_Format(line, sizeof line, rxp);
  Put(o, OCX_TRACE, "NTP_Packet %s %s %s\n", np->hostname, np->ip, line);
  if (!nf_usable(o, rxp)) return false;

  if (nf->navg < param_ntp_filter_average) nf->navg += 1.0;
  nf->lo = TS_Diff(&rxp->ntp_origin, &rxp->ntp_receive);
  nf->hi = TS_Diff(&rxp->ts_rx, &rxp->ntp_transmit);
  nf->mid = rounded(nf->lo + nf->hi) * 0.5;

  double lo_lim = nf_limit(nf->avg_lo, -1.0, nf_spread(nf, nf->avg_lo, nf->avg_lo_sq));
  double hi_lim = nf_limit(nf->avg_hi, +1.0, nf_spread(nf, nf->avg_hi, nf->avg_hi_sq));
  nf_class cls = nf_classify(nf, lo_lim, hi_lim);

  // An out-of-line sample moves the averages far less once they are warm.
  double w = nf->navg;
  if (nf->navg > 2 && cls != NF_IN_LINE) w = nf->navg * nf->navg;
  nf_average(&nf->avg_lo, nf->lo, w);
  nf_average(&nf->avg_mid, nf->mid, w);
  nf_average(&nf->avg_hi, nf->hi, w);
  nf_average(&nf->avg_lo_sq, nf->lo * nf->lo, w);
  nf_average(&nf->avg_hi_sq, nf->hi * nf->hi, w);

  nf->trust = rxp->ntp_stratum < MAX_STRATUM ? 1.0 / rxp->ntp_stratum : 0.0;
  Put(o, OCX_TRACE, "NTP_Filter %s %s %d %.3e %.3e %.3e %.3e %.3e %.3e\n", np->hostname,
      np->ip, cls, nf->lo, nf->mid, nf->hi, lo_lim, nf->avg_mid, hi_lim);

  cd_basis* cb = np->combiner;
  if (cb != nullptr && cb->func != nullptr) cb->func(o, cb, nf->trust, nf->lo, nf->mid, nf->hi);
  return nf->trust > 0.0;
}

}  // namespace

void NF_Init() { Param_Register(ntp_filter_param_table); }

void NF_New(ntp_peer* np) {
  CHECK_OBJ(np, NTP_PEER_MAGIC);
  ntp_filter* nf;
  ALLOC_RECORD(nf, NTP_FILTER_MAGIC);
  np->filter_func = nf_filter;
  np->filter_priv = nf;
}

void NF_Free(ntp_peer* np) {
  CHECK_OBJ(np, NTP_PEER_MAGIC);
  auto* nf = static_cast<ntp_filter*>(np->filter_priv);
  CHECK_OBJ(nf, NTP_FILTER_MAGIC);
  FREE_RECORD(nf);
  np->filter_func = nullptr;
  np->filter_priv = nullptr;
}

}  // namespace veltor
