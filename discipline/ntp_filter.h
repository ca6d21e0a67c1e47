// The per-peer packet filter: judges each accepted reply, keeps delay
// statistics, repairs out-of-line samples and delivers to the combiner.
#pragma once

#include <cstdint>

#include "diag/param.h"
#include "ntp/ntp_peer.h"

namespace veltor {

constexpr std::uint32_t NTP_FILTER_MAGIC = 0xf7b7032d;

struct ntp_filter {
  std::uint32_t magic;
  double lo, mid, hi;
  double avg_lo, avg_mid, avg_hi;
  double avg_lo_sq, avg_hi_sq;
  double navg;
  double trust;
  std::int32_t generation;
};

extern param_row ntp_filter_param_table[];
extern double param_ntp_filter_average;
extern double param_ntp_filter_threshold;

void NF_Init();
void NF_New(ntp_peer* np);
// Takes the packet filter off a peer that leaves the run.
void NF_Free(ntp_peer* np);

}  // namespace veltor
