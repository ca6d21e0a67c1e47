// The delta combiner: the search over the candidates of all current sources,
// its trace line, the hand-over to the PLL, sources left out after a step,
// degenerate and narrow intervals, the servers counted by their addresses,
// and the fatal deliveries.
#include "discipline/combine_delta.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "discipline/pll_std.h"
#include "tests/discipline/trace_capture.h"
#include "time/time_stuff.h"

namespace veltor {
namespace {

struct pll_call {
  double offset, weight;
};
std::vector<pll_call> pll_calls;

void record_pll(ocx*, double offset, double weight) { pll_calls.push_back({offset, weight}); }

class CombineDeltaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pll_calls.clear();
    PLL = record_pll;
    cd = CD_New();
  }

  cd_basis* add(const char* name) { return CD_AddSource(cd, name, "127.0.0.2"); }

  // Delivers a sample and returns the offset and weight the PLL was given.
  pll_call deliver(cd_basis* cb, double trust, double lo, double mid, double hi) {
    size_t before = pll_calls.size();
    cb->func(nullptr, cb, trust, lo, mid, hi);
    EXPECT_EQ(pll_calls.size(), before + 1);
    return pll_calls.back();
  }

  combine_delta* cd = nullptr;
  testing::trace_capture trace;
};
// Deliveries that end the program.
using CombineDeltaDeathTest = CombineDeltaTest;

TEST_F(CombineDeltaTest, NewSourcesWaitUnfilledAtTheTail) {
  cd_basis* a = add("a");
  cd_basis* b = CD_AddSource(cd, "b", "127.0.0.3");
  EXPECT_EQ(cd->nsrc, 2);
  EXPECT_EQ(cd->sources.first, a->source);
  EXPECT_EQ(a->source->list.next, b->source);
  EXPECT_EQ(b->magic, CD_BASIS_MAGIC);
  EXPECT_EQ(b->source->cd, cd);
  EXPECT_STREQ(b->name1, "b");
  EXPECT_STREQ(b->name2, "127.0.0.3");
  EXPECT_TRUE(std::isnan(b->source->lo) && std::isnan(b->source->mid) &&
              std::isnan(b->source->hi));
  EXPECT_EQ(b->source->generation, 0);
  // A source that never delivered takes no part.
  pll_call r = deliver(a, 1.0, -0.01, 0.0, 0.01);
  EXPECT_NEAR(r.weight, 100.001, 1e-9);
}

TEST_F(CombineDeltaTest, OneSharpSourceGivesItsMidAndPeak) {
  cd_basis* a = add("a");
  pll_call r = deliver(a, 1.0, -0.010, 0.000, 0.010);
  EXPECT_EQ(r.offset, 0.0);
  EXPECT_NEAR(r.weight, 100.001, 1e-9);
  EXPECT_EQ(trace.take(),
            "Combine a 127.0.0.2 -0.010000 0.000000 0.010000 0.000e+00 1.000e+02 2.000e+00\n");
}

TEST_F(CombineDeltaTest, AWideSourceDoesNotBeatTheStartValues) {
  cd_basis* a = add("a");
  pll_call r = deliver(a, 1.0, -2.0, 0.5, 2.0);  // a 4 s round trip: peak 0.5
  EXPECT_EQ(r.offset, 0.0);
  EXPECT_EQ(r.weight, 1.0);
  EXPECT_EQ(trace.take(),
            "Combine a 127.0.0.2 -2.000000 0.500000 2.000000 0.000e+00 1.000e+00 0.000e+00\n");
}

TEST_F(CombineDeltaTest, OnATieTheSourceAddedFirstWins) {
  cd_basis* a = add("a");
  cd_basis* b = add("b");
  deliver(b, 1.0, 1.75, 2.0, 2.25);
  pll_call r = deliver(a, 1.0, -0.25, 0.0, 0.25);
  EXPECT_EQ(r.offset, 0.0);
  EXPECT_DOUBLE_EQ(r.weight, 4.001);
  r = deliver(b, 1.0, 1.75, 2.0, 2.25);
  EXPECT_EQ(r.offset, 0.0);  // the order of adding counts, not of delivering
}

TEST_F(CombineDeltaTest, TiesHoldForAnyWidthAndTrust) {
  // The two peaks are computed alike, so their scores are equal to the last
  // bit; the first source must win every time, whatever the rounding.
  for (int w = 1; w <= 64; w++) {
    for (int t = 1; t <= 8; t++) {
      TB_generation++;
      combine_delta* pair = CD_New();
      cd_basis* a = CD_AddSource(pair, "a", "127.0.0.2");
      cd_basis* b = CD_AddSource(pair, "b", "127.0.0.3");
      double half = w * 37 / 4096.0;
      double trust = t / 9.0;
      deliver(b, trust, 100.0 - half, 100.0, 100.0 + half);
      pll_call r = deliver(a, trust, -half, 0.0, half);
      ASSERT_EQ(r.offset, 0.0) << half << " " << trust;
    }
  }
}

TEST_F(CombineDeltaTest, OverlappingSourcesAddUp) {
  cd_basis* a = add("a");
  cd_basis* b = add("b");
  deliver(a, 1.0, -0.25, 0.0, 0.25);
  pll_call r = deliver(b, 0.5, -0.25, 0.25, 0.75);
  // At 0.0: a's peak 4, and b halfway up its rising side to its peak of 1.
  EXPECT_EQ(r.offset, 0.0);
  EXPECT_DOUBLE_EQ(r.weight, 0.001 + 4.0 + 0.5);
}

TEST_F(CombineDeltaTest, TrustZeroAddsNothingButItsCandidatesAreTried) {
  cd_basis* z = add("zero");
  cd_basis* b = add("b");
  cd_basis* c1 = add("c1");
  cd_basis* c2 = add("c2");
  // Mirror images about b's mid: the peaks of c1 and c2 score exactly alike,
  // and c1's would win as the first tried, were the zero source's candidate
  // on c2's peak not tried before them.
  deliver(b, 1.0, -1.0, 0.0, 1.0);
  deliver(c1, 1.0, -0.75, -0.5, -0.25);
  pll_call r = deliver(c2, 1.0, 0.25, 0.5, 0.75);
  EXPECT_EQ(r.offset, -0.5);
  EXPECT_DOUBLE_EQ(r.weight, 0.001 + 0.5 + 4.0);
  r = deliver(z, 0.0, 0.5, 0.6, 0.7);
  EXPECT_EQ(r.offset, 0.5);
  EXPECT_DOUBLE_EQ(r.weight, 0.001 + 0.5 + 4.0);
  // Alone it never raises a score.
  TB_generation++;
  r = deliver(z, 0.0, -0.01, 0.0, 0.01);
  EXPECT_EQ(r.offset, 0.0);
  EXPECT_EQ(r.weight, 1.0);
}

TEST_F(CombineDeltaTest, AnEmptyIntervalAddsNothing) {
  cd_basis* a = add("a");
  cd_basis* p = add("point");
  pll_call alone = deliver(a, 1.0, -0.01, 0.0, 0.01);
  pll_call both = deliver(p, 1.0, 0.0, 0.0, 0.0);
  EXPECT_EQ(both.offset, alone.offset);
  EXPECT_EQ(both.weight, alone.weight);
  both = deliver(p, 1.0, 0.01, 0.0, -0.01);  // lo above hi
  EXPECT_EQ(both.weight, alone.weight);
}

TEST_F(CombineDeltaTest, AfterAStepOnlySourcesThatDeliveredSinceTakePart) {
  cd_basis* a = add("a");
  cd_basis* b = add("b");
  deliver(a, 1.0, -0.01, 0.0, 0.01);
  pll_call r = deliver(b, 1.0, 0.99, 1.0, 1.02);
  EXPECT_EQ(r.offset, 0.0);  // a is sharper
  TB_generation++;
  r = deliver(b, 1.0, 0.99, 1.0, 1.02);
  EXPECT_EQ(r.offset, 1.0);
  EXPECT_NEAR(r.weight, 0.001 + 2.0 / 0.03, 1e-9);
  r = deliver(a, 1.0, -0.01, 0.0, 0.01);
  EXPECT_EQ(r.offset, 0.0);
}

TEST_F(CombineDeltaTest, AMidRepairedOntoAnEndPeaksThere) {
  cd_basis* a = add("a");
  pll_call r = deliver(a, 1.0, -0.01, 0.01, 0.01);  // mid on hi
  EXPECT_EQ(r.offset, 0.01);
  EXPECT_NEAR(r.weight, 0.001 + 2.0 / 0.02, 1e-9);
  r = deliver(a, 0.5, -0.01, -0.01, 0.01);  // mid on lo
  EXPECT_EQ(r.offset, -0.01);
  EXPECT_NEAR(r.weight, 0.001 + 1.0 / 0.02, 1e-9);
  r = deliver(a, 1.0, -0.01, 0.02, 0.01);  // mid beyond hi: a rising ramp
  EXPECT_EQ(r.offset, 0.01);
  EXPECT_NEAR(r.weight, 0.001 + 2.0 * 0.02 / (0.02 * 0.03), 1e-9);
}

TEST_F(CombineDeltaTest, ANarrowSideDoesNotUnderflowIntoNotANumber) {
  cd_basis* a = add("a");
  // (hi - lo) * (mid - lo) is below the smallest double.
  pll_call r = deliver(a, 1.0, 0.0, 1e-310, 1e-20);
  EXPECT_EQ(r.offset, 1e-310);
  EXPECT_DOUBLE_EQ(r.weight, 2e20);
  r = deliver(a, 1.0, -1e-20, -1e-310, 0.0);
  EXPECT_EQ(r.offset, -1e-310);
  EXPECT_DOUBLE_EQ(r.weight, 2e20);
}

// The servers counted by their addresses: a source is a server reached by one
// name, and two names of one address are one server, answered when a source
// of either took a sample, before a step or after.
TEST_F(CombineDeltaTest, ServersCountOnceAnAddressWhateverItsNames) {
  struct source {
    const char* name;
    const char* address;
    bool delivers;
  };
  struct count_case {
    const char* what;
    std::vector<source> sources;
    int servers, answered;
  };
  const std::vector<count_case> cases = {
      {"none", {}, 0, 0},
      {"one silent", {{"a", "127.0.0.2", false}}, 1, 0},
      {"two names, the first answers",
       {{"a", "127.0.0.2", true}, {"alias", "127.0.0.2", false}}, 1, 1},
      {"two names, the second answers",
       {{"a", "127.0.0.2", false}, {"alias", "127.0.0.2", true}}, 1, 1},
      {"two names, both answer", {{"a", "127.0.0.2", true}, {"alias", "127.0.0.2", true}}, 1, 1},
      {"two names of one and a silent other",
       {{"a", "127.0.0.2", true}, {"b", "127.0.0.3", false}, {"alias", "127.0.0.2", true}}, 2, 1},
      {"a silent address between two of another",
       {{"a", "127.0.0.2", false}, {"b", "127.0.0.3", true}, {"alias", "127.0.0.2", true}}, 2, 2},
      {"three addresses, one name each",
       {{"a", "127.0.0.2", true}, {"b", "127.0.0.3", true}, {"c", "127.0.0.22", true}}, 3, 3},
  };
  for (const count_case& c : cases) {
    combine_delta* servers = CD_New();
    std::vector<cd_basis*> handles;
    for (const source& s : c.sources) handles.push_back(CD_AddSource(servers, s.name, s.address));
    for (size_t i = 0; i < c.sources.size(); i++) {
      if (c.sources[i].delivers) deliver(handles[i], 1.0, -0.01, 0.0, 0.01);
      TB_generation++;  // a sample taken before a step still tells that it answered
    }
    EXPECT_EQ(CD_Servers(servers), c.servers) << c.what;
    EXPECT_EQ(CD_Answered(servers), c.answered) << c.what;
  }
}

// A source taken out (its server's address left the run) no longer votes,
// nor counts; the others keep their samples and their order.
TEST_F(CombineDeltaTest, ARemovedSourceVotesAndCountsNoMore) {
  cd_basis* a = add("a");
  cd_basis* b = CD_AddSource(cd, "b", "127.0.0.3");
  cd_basis* c = CD_AddSource(cd, "c", "127.0.0.4");
  deliver(a, 1.0, 0.75, 1.0, 1.25);
  deliver(b, 1.0, 0.75, 1.0, 1.25);
  EXPECT_EQ(deliver(c, 1.0, -0.25, 0.0, 0.25).offset, 1.0);  // a and b outvote c
  CD_RemoveSource(b);
  EXPECT_EQ(cd->nsrc, 2);
  EXPECT_EQ(CD_Servers(cd), 2);
  EXPECT_EQ(CD_Answered(cd), 2);
  EXPECT_EQ(cd->sources.first, a->source);
  EXPECT_EQ(a->source->list.next, c->source);
  // a and c now tie, and a, added first, wins; c alone once a is gone too.
  EXPECT_EQ(deliver(c, 1.0, -0.25, 0.0, 0.25).offset, 1.0);
  CD_RemoveSource(a);
  EXPECT_EQ(deliver(c, 1.0, -0.25, 0.0, 0.25).offset, 0.0);
  EXPECT_EQ(CD_Servers(cd), 1);
  EXPECT_EQ(cd->sources.first, c->source);
}

TEST_F(CombineDeltaDeathTest, AScoreThatIsNotANumberFails) {
  cd_basis* a = add("a");
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EXIT(deliver(a, 1.0, -1.0, nan, 1.0), ::testing::ExitedWithCode(1),
              "^Failure: lo -1.000e\\+00 hi 1.000e\\+00 mid nan\n$");
}

TEST_F(CombineDeltaDeathTest, TrustOutsideZeroToOneIsAnInternalError) {
  cd_basis* a = add("a");
  const double trusts[] = {1.5, -0.1, std::numeric_limits<double>::quiet_NaN()};
  for (double t : trusts) {
    SCOPED_TRACE(t);
    EXPECT_DEATH(a->func(nullptr, a, t, -0.01, 0.0, 0.01), "trust >= 0.0 && trust <= 1.0");
  }
  EXPECT_DEATH(a->func(nullptr, nullptr, 1.0, -0.01, 0.0, 0.01), "cb");
}

}  // namespace
}  // namespace veltor
