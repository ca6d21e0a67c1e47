// The delta combiner: merges the latest sample of every source into the best
// offset and its weight, and hands both to the PLL.
#pragma once

#include <cstdint>

#include "diag/ocx_stdio.h"
#include "driver/tailq.h"
#include "time/time_stuff.h"

namespace veltor {

constexpr std::uint32_t COMBINE_DELTA_MAGIC = 0x8dc5030c;
constexpr std::uint32_t CD_SOURCE_MAGIC = 0x2799775c;
constexpr std::uint32_t CD_BASIS_MAGIC = 0xab2b239c;

struct cd_basis;
struct cd_source;
struct combine_delta;
// A source's delivery, called as cb->func(o, cb, ...) by whoever feeds the
// source (the packet filter): trust in [0, 1], and the offset interval lo to
// hi with its likeliest value mid, local minus server, in seconds. The
// combiner keeps it as the source's latest sample, under the current
// TB_generation, and calls PLL with the best offset of all current sources.
using cd_deliver_f = void(ocx* o, cd_basis* cb, double trust, double lo, double mid,
                          double hi);

struct cd_basis {
  std::uint32_t magic;
  cd_deliver_f* func;
  cd_source* source;
  const char* name1;
  const char* name2;
};

struct cd_source {
  std::uint32_t magic;
  tailq_link<cd_source> list;
  cd_basis basis;
  combine_delta* cd;
  double trust;
  double lo, mid, hi;
  std::int32_t generation;
  timestamp when;  // the local time of the latest sample
  // A keeping run: what the keeping loop had applied to the clock when the
  // interval was last carried along with the clock, and the local time then.
  double applied;
  timestamp carried;
  // And its samples' widths: the latest, and how many, their mean, and their
  // second and third moments about it, to tell a skewed spread of delays;
  // the least of them; and whether they are so spread.
  double width, nwidth, width_mean, width_m2, width_m3, width_least;
  bool skewed;
};

struct combine_delta {
  std::uint32_t magic;
  std::int32_t nsrc;
  tailq_head<cd_source> sources;
};

combine_delta* CD_New();
// A new source: name1 and name2 label it in the trace, the server's host name
// and its address as numeric text (a peer's hostname and ip).
cd_basis* CD_AddSource(combine_delta* cd, const char* name1, const char* name2);
// Takes a source out of its combiner, its sample with it, before what its
// names point to goes (a server address that leaves the run).
void CD_RemoveSource(cd_basis* cb);
// The servers behind the sources, by their addresses: two sources of one
// address (a server reached by two names) are one server. CD_Servers counts
// them all; CD_Answered those that gave a usable reply, that is, of which a
// source took a sample in the run.
int CD_Servers(const combine_delta* cd);
int CD_Answered(const combine_delta* cd);
// In a run that keeps the clock, which times every sample: the source whose
// sample came last, or null before any came.
const cd_source* CD_Latest(const combine_delta* cd);

}  // namespace veltor
