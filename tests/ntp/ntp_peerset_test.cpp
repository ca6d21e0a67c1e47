// The peer set: groups and peers from host names, the order of the peer list,
// and the polling schedule on the fake timebase. Polled peers talk to the
// test server on loopback addresses 127.0.7.1xx, which answers at once, so the
// exchanges take no time on the fake clock and little in fact.
// Not on AROS: needs the test server and host names from the stand-in's resolver.
#include "ntp/ntp_peerset.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <string>
#include <vector>

#include "aros/exec.h"
#include "aros/standin/net_backend.h"
#include "aros/standin/socket_errno.h"
#include "aros/standin/task.h"
#include "diag/ocx_stdio.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fake_hosts.h"
#include "tests/support/test_server.h"

namespace veltor {
namespace {

using ::testing::ElementsAre;
using testing::fake_clock_seconds;
using testing::fake_hosts;
using testing::test_server;

constexpr double kStart = 1000.0;

// The names the tests resolve.
fake_hosts::table names() {
  return {
      {"one.test", {"127.0.7.21"}},
      {"three.test", {"127.0.7.31", "127.0.7.32", "127.0.7.33"}},
      {"same1.test", {"127.0.7.41"}},
      {"same2.test", {"127.0.7.41"}},
      {"none.test", {}},
      {"a.test", {"127.0.7.111", "127.0.7.112"}},
      {"b.test", {"127.0.7.113"}},
  };
}

std::vector<std::string> ips(const ntp_peerset* nps) {
  std::vector<std::string> v;
  for (ntp_peer* np = NTP_PeerSet_Iter0(nps); np != nullptr; np = NTP_PeerSet_IterN(nps, np))
    v.push_back(np->ip);
  return v;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> v;
  for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
    v.push_back(text.substr(at, end - at));
  return v;
}

class DebugOn : public ::testing::Environment {
  void SetUp() override { EnableDebug(); }
};
[[maybe_unused]] const auto* const debug_on = ::testing::AddGlobalTestEnvironment(new DebugOn);

// --- Building the set -------------------------------------------------------------

TEST(PeerSetBuild, NewAddressesInFrontDuplicatesAtTheEnd) {
  ntp_peerset* nps = NTP_PeerSet_New(nullptr);
  EXPECT_EQ(NTP_PeerSet_Iter0(nps), nullptr);
  EXPECT_EQ(NTP_PeerSet_Add(nullptr, nps, "127.0.7.1"), 1);
  ::testing::internal::CaptureStdout();
  NTP_PeerSet_AddSim(nullptr, nps, "again.test", "127.0.7.1");
  NTP_PeerSet_AddSim(nullptr, nps, "third.test", "127.0.7.1");
  std::string debug = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(NTP_PeerSet_Add(nullptr, nps, "127.0.7.2"), 1);

  EXPECT_THAT(ips(nps), ElementsAre("127.0.7.2", "127.0.7.1", "127.0.7.1", "127.0.7.1"));
  EXPECT_EQ(nps->npeer, 4);
  EXPECT_EQ(nps->ngroup, 4);
  ntp_peer* first = NTP_PeerSet_IterN(nps, NTP_PeerSet_Iter0(nps));
  ntp_peer* dup1 = NTP_PeerSet_IterN(nps, first);
  ntp_peer* dup2 = NTP_PeerSet_IterN(nps, dup1);
  EXPECT_EQ(first->state, 0);
  EXPECT_EQ(first->dup_of, nullptr);
  EXPECT_STREQ(dup1->hostname, "again.test");
  EXPECT_EQ(dup1->state, NTP_PEER_DUPLICATE);
  EXPECT_EQ(dup1->dup_of, first);
  // A duplicate of a duplicate names the first peer of the address.
  EXPECT_EQ(dup2->dup_of, first);
  EXPECT_EQ(debug,
            "Peer {again.test 127.0.7.1} is duplicate of {127.0.7.1 127.0.7.1}\n"
            "Peer {third.test 127.0.7.1} is duplicate of {127.0.7.1 127.0.7.1}\n");
}

TEST(PeerSetBuild, ANameBecomesAGroupWithAPeerPerAddress) {
  fake_hosts hosts(names());
  ntp_peerset* nps = NTP_PeerSet_New(nullptr);
  EXPECT_EQ(NTP_PeerSet_Add(nullptr, nps, "one.test"), 1);
  EXPECT_EQ(NTP_PeerSet_Add(nullptr, nps, "three.test"), 3);
  EXPECT_EQ(nps->npeer, 4);
  EXPECT_EQ(nps->ngroup, 2);
  ntp_group* one = nps->groups.first;
  ntp_group* three = one->link.next;
  EXPECT_STREQ(three->hostname, "three.test");
  EXPECT_EQ(three->npeer, 3);
  EXPECT_THAT(ips(nps), ElementsAre("127.0.7.33", "127.0.7.32", "127.0.7.31", "127.0.7.21"));
  for (ntp_peer* np = NTP_PeerSet_Iter0(nps); np != nullptr; np = NTP_PeerSet_IterN(nps, np))
    EXPECT_EQ(np->group, np->ip == std::string("127.0.7.21") ? one : three);
}

TEST(PeerSetBuild, TwoNamesOfOneAddress) {
  fake_hosts hosts(names());
  ntp_peerset* nps = NTP_PeerSet_New(nullptr);
  NTP_PeerSet_Add(nullptr, nps, "same1.test");
  ::testing::internal::CaptureStdout();
  NTP_PeerSet_Add(nullptr, nps, "same2.test");
  std::string debug = ::testing::internal::GetCapturedStdout();
  NTP_PeerSet_Add(nullptr, nps, "one.test");
  EXPECT_THAT(ips(nps), ElementsAre("127.0.7.21", "127.0.7.41", "127.0.7.41"));
  ntp_peer* first = NTP_PeerSet_IterN(nps, NTP_PeerSet_Iter0(nps));
  ntp_peer* dup = NTP_PeerSet_IterN(nps, first);
  EXPECT_STREQ(dup->hostname, "same2.test");
  EXPECT_EQ(dup->dup_of, first);
  EXPECT_EQ(dup->state, NTP_PEER_DUPLICATE);
  EXPECT_EQ(debug, "Peer {same2.test 127.0.7.41} is duplicate of {same1.test 127.0.7.41}\n");
}

TEST(PeerSetBuild, NamesThatGiveNoPeerAreFatal) {
  fake_hosts hosts(names());
  ntp_peerset* nps = NTP_PeerSet_New(nullptr);
  EXPECT_EXIT(NTP_PeerSet_Add(nullptr, nps, "nosuch.test"), ::testing::ExitedWithCode(1),
              "^Failure: hostname 'nosuch.test', port '123': hostname nor servname provided, "
              "or not known\n(errno = [^\n]*\n)?$");
  EXPECT_EXIT(NTP_PeerSet_Add(nullptr, nps, "none.test"), ::testing::ExitedWithCode(1),
              "^Failure: hostname none.test no IP# found.\n$");
  // A simulated server has exactly one address.
  EXPECT_DEATH(NTP_PeerSet_AddSim(nullptr, nps, "sim.test", "a.test"), "ntp_peerset_fillgroup");
}

// A look-up that the user's break cuts short (the stack gives up with "try
// again" and EINTR, or the break comes while it waits) ends as a break does:
// status 1 and nothing on standard error. Without a break it is a failure.
aros::hostent* interrupted_lookup(const char*) {
  aros::socket_errno::set_herrno(aros::TRY_AGAIN);
  aros::socket_errno::set_errno(EINTR);
  return nullptr;
}
aros::hostent* broken_lookup(const char*) {
  aros::task::raise(aros::SIGBREAKF_CTRL_C);
  aros::socket_errno::set_herrno(aros::TRY_AGAIN);
  return nullptr;
}
aros::hostent* failed_lookup(const char*) {
  aros::socket_errno::set_herrno(aros::TRY_AGAIN);
  return nullptr;
}

TEST(PeerSetBuild, ALookUpCutShortByABreakEndsAsABreak) {
  const struct {
    decltype(aros::lookup_ops::host_by_name) lookup;
    const char* diagnostics;
  } cases[] = {
      {interrupted_lookup, "^$"},
      {broken_lookup, "^$"},
      {failed_lookup,
       "^Failure: hostname 'slow.test', port '123': Temporary failure in name resolution\n"},
  };
  for (const auto& c : cases) {
    testing::scoped_replacement<decltype(aros::lookup_ops::host_by_name)> lookup(
        aros::lookup_backend.host_by_name, c.lookup);
    ntp_peerset* nps = NTP_PeerSet_New(nullptr);
    EXPECT_EXIT(NTP_PeerSet_Add(nullptr, nps, "slow.test"), ::testing::ExitedWithCode(1),
                c.diagnostics);
    EXPECT_EXIT(NTP_Peer_NewLookup(nullptr, "slow.test"), ::testing::ExitedWithCode(1),
                c.diagnostics);
  }
}

// A resolver that is not there yet: the first failures look-ups give, then
// one address. What fails is given by the herrno and errno of the case.
struct late_resolver {
  aros::LONG herrno;
  int err;
  int failures;
};
late_resolver late;
aros::hostent* late_lookup(const char* name) {
  if (late.failures > 0) {
    late.failures--;
    aros::socket_errno::set_herrno(late.herrno);
    aros::socket_errno::set_errno(late.err);
    return nullptr;
  }
  static char address[4] = {127, 0, 7, 51};
  static char* list[] = {address, nullptr};
  static char* no_aliases[] = {nullptr};
  static aros::hostent entry;
  entry = {const_cast<char*>(name), no_aliases, aros::AF_INET, 4, list};
  return &entry;
}

// A keeping run waits for the network: "try again", no resolver reached and
// no route to it are tried again after 1, 2, 4 ... 64 s, a debug line each.
// A SYNC run fails at the first, and a name that does not exist fails at
// once in either.
TEST(PeerSetBuild, AKeepingRunTriesALookUpAgainUntilTheNetworkIsUp) {
  const struct {
    const char* what;
    aros::LONG herrno;
    int err;
    const char* text;
  } passing[] = {
      {"try again", aros::TRY_AGAIN, 0, "Temporary failure in name resolution"},
      {"no resolver", aros::NO_RECOVERY, ECONNREFUSED, "Non-recoverable failure in name resolution"},
      {"no route", aros::NO_RECOVERY, ENETUNREACH, "Non-recoverable failure in name resolution"},
  };
  testing::scoped_replacement<decltype(aros::lookup_ops::host_by_name)> lookup(
      aros::lookup_backend.host_by_name, late_lookup);
  for (const auto& c : passing) {
    SCOPED_TRACE(c.what);
    testing::install_fake_clock(kStart);
    late = {c.herrno, c.err, 9};
    ntp_peerset* nps = NTP_PeerSet_New(nullptr);
    NTP_PeerSet_Keep(nps);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(NTP_PeerSet_Add(nullptr, nps, "late.test"), 1);
    std::vector<std::string> debug = lines_of(::testing::internal::GetCapturedStdout());
    EXPECT_THAT(ips(nps), ElementsAre("127.0.7.51"));
    EXPECT_THAT(testing::fake_clock.sleeps, ElementsAre(1, 2, 4, 8, 16, 32, 64, 64, 64));
    ASSERT_EQ(debug.size(), 9u);
    EXPECT_EQ(debug[0], std::string("hostname 'late.test', port '123': ") + c.text +
                            "; trying again in 1 s");
    EXPECT_EQ(debug[8], std::string("hostname 'late.test', port '123': ") + c.text +
                            "; trying again in 64 s");

    late = {c.herrno, c.err, 1};
    EXPECT_EXIT(NTP_PeerSet_Add(nullptr, NTP_PeerSet_New(nullptr), "late.test"),
                ::testing::ExitedWithCode(1),
                std::string("^Failure: hostname 'late.test', port '123': ") + c.text);
  }
  const struct {
    const char* what;
    aros::LONG herrno;
    int err;
  } lasting[] = {
      {"no such name", aros::HOST_NOT_FOUND, 0},
      {"other failure", aros::NO_RECOVERY, EACCES},
  };
  for (const auto& c : lasting) {
    SCOPED_TRACE(c.what);
    late = {c.herrno, c.err, 1};
    ntp_peerset* nps = NTP_PeerSet_New(nullptr);
    NTP_PeerSet_Keep(nps);
    EXPECT_EXIT(NTP_PeerSet_Add(nullptr, nps, "late.test"), ::testing::ExitedWithCode(1),
                "^Failure: hostname 'late.test', port '123': ");
  }
}

TEST(PeerSetBuild, AddSimJoinsAGroupOfTheSameNameInAnyCase) {
  ntp_peerset* nps = NTP_PeerSet_New(nullptr);
  NTP_PeerSet_AddSim(nullptr, nps, "sim.test", "127.0.7.3");
  NTP_PeerSet_AddSim(nullptr, nps, "SIM.test", "127.0.7.4");
  NTP_PeerSet_AddSim(nullptr, nps, "other.test", "127.0.7.5");
  EXPECT_EQ(nps->ngroup, 2);
  EXPECT_EQ(nps->npeer, 3);
  ntp_group* sim = nps->groups.first;
  EXPECT_STREQ(sim->hostname, "sim.test");
  EXPECT_EQ(sim->npeer, 2);
  EXPECT_THAT(ips(nps), ElementsAre("127.0.7.5", "127.0.7.4", "127.0.7.3"));
  ntp_peer* np = NTP_PeerSet_IterN(nps, NTP_PeerSet_Iter0(nps));
  EXPECT_STREQ(np->hostname, "sim.test");  // the group's name
  EXPECT_EQ(np->group, sim);
}

TEST(PeerSetBuild, HostNameRepeatedInAnotherCaseIsFatal) {
  ntp_peerset* nps = NTP_PeerSet_New(nullptr);
  NTP_PeerSet_AddSim(nullptr, nps, "ntp.example", "127.0.7.6");
  EXPECT_EXIT(NTP_PeerSet_Add(nullptr, nps, "NTP.Example"), ::testing::ExitedWithCode(1),
              "^Failure: hostname NTP.Example is duplicated\n$");
}

// --- The polling schedule -------------------------------------------------------

// Every accepted reply, with the fake time of its poll.
struct poll_record {
  double when;
  std::string ip;
};
std::vector<poll_record> polls;

bool record_poll(ocx*, ntp_peer* np) {
  polls.push_back({fake_clock_seconds(), np->ip});
  return true;
}

// The fake sleep, refused once it would pass the end of the run.
double run_end;
int sleep_until_end(double d) {
  if (fake_clock_seconds() + d > run_end) return 1;
  testing::fake_clock_advance(d);
  return 0;
}

class PeerSetPoll : public ::testing::Test {
 protected:
  // One socket and one job list for all: the peer set keeps the handles of
  // its jobs, and a new start of polling cancels the pending ones.
  static void SetUpTestSuite() {
    usc = UdpTimedSocket(nullptr);
    tdl = TODO_NewList();
  }

  void SetUp() override {
    testing::install_fake_clock(kStart);
    TB_Sleep = sleep_until_end;
    polls.clear();
    nps = NTP_PeerSet_New(nullptr);
  }

  // Polls the set until the fake clock would pass kStart + seconds; returns
  // the trace and debug output.
  std::string run_for(double seconds, nf_filter_f* filter = record_poll) {
    for (ntp_peer* np = NTP_PeerSet_Iter0(nps); np != nullptr; np = NTP_PeerSet_IterN(nps, np))
      np->filter_func = filter;
    run_end = kStart + seconds;
    ArgTracefile("-");
    ::testing::internal::CaptureStdout();
    NTP_PeerSet_Poll(nullptr, nps, usc, tdl);
    int rv = TODO_Run(nullptr, tdl);
    std::string out = ::testing::internal::GetCapturedStdout();
    ArgTracefile(nullptr);
    EXPECT_EQ(rv, TODO_INTERRUPTED);
    return out;
  }

  static std::vector<double> delays() {
    std::vector<double> d;
    for (std::size_t i = 1; i < polls.size(); i++) d.push_back(polls[i].when - polls[i - 1].when);
    return d;
  }

  static udp_socket* usc;
  static todolist* tdl;
  ntp_peerset* nps = nullptr;
};
udp_socket* PeerSetPoll::usc;
todolist* PeerSetPoll::tdl;

// The ramp: the schedule's clock, from 1, grows by factor per poll; ramp_steps
// delays are surely steps of it, the next one a step or a period as rounding
// has it, and every later one a period.
void expect_schedule(const std::vector<double>& d, double factor, std::size_t ramp_steps,
                     double period) {
  ASSERT_GE(d.size(), ramp_steps + 4);
  double t = 1.0;
  for (std::size_t i = 0; i < ramp_steps; i++, t *= factor)
    EXPECT_NEAR(d[i], t * factor - t, 1e-9) << i;
  EXPECT_TRUE(std::abs(d[ramp_steps] - (t * factor - t)) < 1e-9 ||
              std::abs(d[ramp_steps] - period) < 1e-9)
      << d[ramp_steps];
  for (std::size_t i = ramp_steps + 1; i < d.size(); i++) EXPECT_NEAR(d[i], period, 1e-9) << i;
}

TEST_F(PeerSetPoll, OnePeerDoublesItsDelayUpToTheSteadyPeriod) {
  test_server srv("127.0.7.101");
  ASSERT_TRUE(srv.ok());
  NTP_PeerSet_AddSim(nullptr, nps, "one.test", "127.0.7.101");
  run_for(600);
  EXPECT_EQ(polls[0].when, kStart);
  expect_schedule(delays(), 2.0, 5, 64.0);
}

// Replies that become usable only 20 s into the run, as from a server that
// the network reaches late.
bool record_late_poll(ocx* o, ntp_peer* np) {
  record_poll(o, np);
  return fake_clock_seconds() >= kStart + 20;
}

// A keeping run starts the ramp again from its first usable reply after a
// silence; a SYNC run, and a keeping run heard from the first poll, keep the
// one schedule.
TEST_F(PeerSetPoll, AKeepingRunStartsTheRampAgainWhenFirstHeard) {
  test_server srv("127.0.7.105");
  ASSERT_TRUE(srv.ok());
  const struct {
    const char* what;
    bool keeping;
    nf_filter_f* filter;
    std::vector<double> delays;
  } cases[] = {
      {"keeping, heard late", true, record_late_poll, {1, 2, 4, 8, 16, 1, 2, 4, 8, 16, 64}},
      {"SYNC, heard late", false, record_late_poll, {1, 2, 4, 8, 16, 64, 64, 64}},
      {"keeping, heard at once", true, record_poll, {1, 2, 4, 8, 16, 64, 64, 64}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    if (c.keeping) NTP_PeerSet_Keep(nps);
    NTP_PeerSet_AddSim(nullptr, nps, "late.test", "127.0.7.105");
    run_for(300, c.filter);
    std::vector<double> d = delays();
    ASSERT_GE(d.size(), c.delays.size());
    d.resize(c.delays.size());
    for (std::size_t i = 0; i < d.size(); i++) EXPECT_NEAR(d[i], c.delays[i], 1e-9) << i;
  }
}

// A keeping loop that asks for a shorter period while it learns the clock:
// from the poll that asked on, the one peer is polled every 16 s (a shorter
// ask is held to 16 s, a longer one to the usual period), and after the ask
// is taken back every 64 s again.
double asked_period;
int asking_polls;
bool record_and_ask(ocx* o, ntp_peer* np) {
  record_poll(o, np);
  NTP_PeerSet_Want_Period(polls.size() <= static_cast<std::size_t>(asking_polls) ? asked_period
                                                                                  : 0.0);
  return true;
}

TEST_F(PeerSetPoll, AKeepingLoopGetsPollsNoSoonerThanEvery16s) {
  test_server srv("127.0.7.106");
  ASSERT_TRUE(srv.ok());
  const struct {
    double asked;
    std::vector<double> delays;
  } cases[] = {
      {16.0, {1, 2, 4, 8, 16, 16, 16, 16, 16, 16, 16, 16, 16, 64, 64}},
      {4.0, {1, 2, 4, 8, 16, 16, 16, 16, 16, 16, 16, 16, 16, 64, 64}},
      {100.0, {1, 2, 4, 8, 16, 64, 64, 64}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.asked);
    SetUp();
    asked_period = c.asked;
    asking_polls = 12;
    NTP_PeerSet_AddSim(nullptr, nps, "asking.test", "127.0.7.106");
    run_for(500, record_and_ask);
    std::vector<double> d = delays();
    ASSERT_GE(d.size(), c.delays.size());
    d.resize(c.delays.size());
    for (std::size_t i = 0; i < d.size(); i++) EXPECT_NEAR(d[i], c.delays[i], 0.9) << i;
  }
}

TEST_F(PeerSetPoll, FourPeersShareTheRampAndThePeriod) {
  test_server srv("127.0.7.102");
  ASSERT_TRUE(srv.ok());
  for (int i = 0; i < 4; i++) NTP_PeerSet_AddSim(nullptr, nps, "four.test", "127.0.7.102");
  run_for(200);
  std::vector<double> d = delays();
  ASSERT_GE(d.size(), 3u);
  EXPECT_NEAR(d[0], 0.189, 5e-4);
  EXPECT_NEAR(d[1], 0.225, 5e-4);
  EXPECT_NEAR(d[2], 0.268, 5e-4);
  expect_schedule(d, std::pow(2.0, 0.25), 23, 16.0);
}

TEST_F(PeerSetPoll, VisitsThePeersStrictlyInTurn) {
  test_server a1("127.0.7.111"), a2("127.0.7.112"), b1("127.0.7.113");
  ASSERT_TRUE(a1.ok() && a2.ok() && b1.ok());
  fake_hosts hosts(names());
  NTP_PeerSet_Add(nullptr, nps, "a.test");
  NTP_PeerSet_Add(nullptr, nps, "b.test");
  run_for(5);
  std::vector<std::string> order;
  for (const poll_record& p : polls) order.push_back(p.ip);
  ASSERT_GE(order.size(), 7u);
  order.resize(7);
  EXPECT_THAT(order, ElementsAre("127.0.7.113", "127.0.7.112", "127.0.7.111", "127.0.7.113",
                                 "127.0.7.112", "127.0.7.111", "127.0.7.113"));
}

TEST_F(PeerSetPoll, TraceNamesTheJobsAndTheHerdRunsOnce) {
  test_server srv("127.0.7.104");
  ASSERT_TRUE(srv.ok());
  for (const char* name : {"h1.test", "h2.test", "h3.test"})
    NTP_PeerSet_AddSim(nullptr, nps, name, "127.0.7.104");
  for (ntp_peer* np = NTP_PeerSet_Iter0(nps); np != nullptr; np = NTP_PeerSet_IterN(nps, np))
    EXPECT_EQ(np->state, np == NTP_PeerSet_Iter0(nps) ? 0 : NTP_PEER_DUPLICATE);
  std::vector<std::string> now;
  for (const std::string& line : lines_of(run_for(400)))
    if (line.rfind("Now ", 0) == 0) now.push_back(line);
  // Polling starts with every peer's mark cleared.
  for (ntp_peer* np = NTP_PeerSet_Iter0(nps); np != nullptr; np = NTP_PeerSet_IterN(nps, np))
    EXPECT_EQ(np->state, 0);

  ASSERT_GE(now.size(), 3u);
  EXPECT_EQ(now[0], "Now 1000.000000000 NTP_PeerSet Poll");
  int herds = 0;
  for (std::size_t i = 1; i < now.size(); i++) {
    if (now[i] == "Now 1300.000000000 NTP_PeerSet Herd")
      herds++;
    else
      EXPECT_THAT(now[i], ::testing::EndsWith(" NTP_PeerSet")) << i;
  }
  EXPECT_EQ(herds, 1);
}

TEST_F(PeerSetPoll, EmptySetEndsItsPolling) {
  ArgTracefile("-");
  ::testing::internal::CaptureStdout();
  NTP_PeerSet_Poll(nullptr, nps, usc, tdl);
  // The list runs empty; the loop hands back the last job's result.
  EXPECT_EQ(TODO_Run(nullptr, tdl), TODO_FINISHED);
  std::string out = ::testing::internal::GetCapturedStdout();
  ArgTracefile(nullptr);
  EXPECT_EQ(out, "Now 1000.000000000 NTP_PeerSet Poll\n");
}

TEST_F(PeerSetPoll, StartingAgainReplacesThePendingJobs) {
  NTP_PeerSet_AddSim(nullptr, nps, "again.test", "127.0.7.105");
  NTP_PeerSet_Poll(nullptr, nps, usc, tdl);
  NTP_PeerSet_Poll(nullptr, nps, usc, tdl);
  int jobs = 0;
  for (todo* t = tdl->jobs.first; t != nullptr; t = t->list.next) jobs++;
  EXPECT_EQ(jobs, 2);
}

TEST_F(PeerSetPoll, MissingArgumentsAreFatal) {
  EXPECT_DEATH(NTP_PeerSet_Poll(nullptr, nps, nullptr, tdl), "usc != nullptr");
  EXPECT_DEATH(NTP_PeerSet_Poll(nullptr, nps, usc, nullptr), "tdl != nullptr");
  EXPECT_DEATH(NTP_PeerSet_Poll(nullptr, nullptr, usc, tdl), "NTP_PEERSET_MAGIC");
}

}  // namespace
}  // namespace veltor
