// Servers that come and go, in the peer set on the fake timebase: the kiss-o'-
// death codes, and names looked up again in a keeping run when all their
// addresses fell silent. The peers talk to test servers on loopback addresses
// 127.0.7.16x and 17x, which answer at once; whether a reply counts as usable is the
// test's filter's word, so that an address falls silent without a wait.
// Not on AROS: needs the test server and host names from the stand-in's resolver.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "diag/ocx_stdio.h"
#include "ntp/ntp_peerset.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fake_hosts.h"
#include "tests/support/test_server.h"

namespace veltor {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::fake_clock_seconds;
using testing::fake_hosts;
using testing::test_server;

constexpr double kStart = 1000.0;

class DebugOn : public ::testing::Environment {
  void SetUp() override { EnableDebug(); }
};
[[maybe_unused]] const auto* const debug_on = ::testing::AddGlobalTestEnvironment(new DebugOn);

// Every reply handed to the filter, with the fake time of its turn.
struct turn {
  double when;
  std::string ip;
};
std::vector<turn> turns;
// Addresses whose replies the filter finds unusable: silent ones.
std::set<std::string> silenced;
// Called before every reply is judged, with the number of replies so far.
std::function<void(std::size_t)> before_turn;

bool judge(ocx*, ntp_peer* np) {
  if (before_turn) before_turn(turns.size());
  turns.push_back({fake_clock_seconds(), np->ip});
  return np->rx_pkt->ntp_stratum != 0 && silenced.count(np->ip) == 0;
}

// The filter's trace line stands for the packet line the real filter writes.
bool trace_packet(ocx* o, ntp_peer* np) {
  Put(o, OCX_TRACE, "NTP_Packet %s %s stratum %d\n", np->hostname, np->ip, np->rx_pkt->ntp_stratum);
  return judge(o, np);
}

// What the driver's wiring would do, recorded: the addresses that joined and
// left, and the number of replies when they did.
struct wiring {
  std::string ip;
  std::size_t after_turns;
};
std::vector<wiring> joined, left;
void join(ntp_peer* np, void*) {
  np->filter_func = trace_packet;
  joined.push_back({np->ip, turns.size()});
}
void leave(ntp_peer* np, void*) { left.push_back({np->ip, turns.size()}); }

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

double run_end;
// Called before every sleep of the run.
std::function<void()> before_sleep;
int sleep_until_end(double d) {
  if (before_sleep) before_sleep();
  if (fake_clock_seconds() + d > run_end) return 1;
  testing::fake_clock_advance(d);
  return 0;
}

class PeerSetServers : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    usc = UdpTimedSocket(nullptr);
    tdl = TODO_NewList();
  }

  void SetUp() override {
    testing::install_fake_clock(kStart);
    TB_Sleep = sleep_until_end;
    turns.clear();
    silenced.clear();
    before_turn = nullptr;
    before_sleep = nullptr;
    joined.clear();
    left.clear();
    nps = NTP_PeerSet_New(nullptr);
    nps->join_func = join;
    nps->leave_func = leave;
  }

  // Polls the set until the fake clock would pass kStart + seconds, or the
  // set is done; returns the trace and debug output, as lines.
  std::vector<std::string> run_for(double seconds) {
    for (ntp_peer* np = NTP_PeerSet_Iter0(nps); np != nullptr; np = NTP_PeerSet_IterN(nps, np))
      np->filter_func = trace_packet;
    run_end = kStart + seconds;
    ArgTracefile("-");
    ::testing::internal::CaptureStdout();
    NTP_PeerSet_Poll(nullptr, nps, usc, tdl);
    TODO_Run(nullptr, tdl);
    std::string out = ::testing::internal::GetCapturedStdout();
    ArgTracefile(nullptr);
    return lines_of(out);
  }

  static udp_socket* usc;
  static todolist* tdl;
  ntp_peerset* nps = nullptr;
};
udp_socket* PeerSetServers::usc;
todolist* PeerSetServers::tdl;

bool ends_with(const std::string& s, const std::string& end) {
  return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// The turns of the run (the poll job's "Now" lines) at which ip was polled,
// counted from 0.
std::vector<int> polled_turns(const std::vector<std::string>& out, const std::string& ip) {
  std::vector<int> v;
  int job = -1;
  for (const std::string& line : out) {
    if (line.rfind("Now ", 0) == 0 &&
        (ends_with(line, " NTP_PeerSet") || ends_with(line, " NTP_PeerSet Poll")))
      job++;
    if (line.rfind("NTP_Packet ", 0) == 0 && line.find(" " + ip + " ") != std::string::npos)
      v.push_back(job);
  }
  return v;
}

// The fake times of the lines that begin with prefix: those of the last
// "Now" line before each.
std::vector<double> times_of(const std::vector<std::string>& out, const std::string& prefix) {
  std::vector<double> v;
  double now = 0;
  for (const std::string& line : out) {
    if (line.rfind("Now ", 0) == 0) now = std::stod(line.substr(4));
    if (line.rfind(prefix, 0) == 0) v.push_back(now);
  }
  return v;
}

std::vector<std::string> starting(const std::vector<std::string>& out, const std::string& prefix) {
  std::vector<std::string> v;
  for (const std::string& line : out)
    if (line.rfind(prefix, 0) == 0) v.push_back(line);
  return v;
}

// --- Kiss-o'-death -----------------------------------------------------------------

// RATE skips the address's next turn, and each RATE after it twice as many
// up to 16, until a usable reply; then the next RATE skips one again. A
// code that is none of the three is refused as any stratum 0 reply, and the
// address polled every turn.
TEST_F(PeerSetServers, RateSkipsTurnsDoublingUpTo16UntilAUsableReply) {
  const struct {
    const char* what;
    const char* address;
    const char* script;
    std::vector<int> turns;
    std::vector<int> skips;  // of the debug lines, in turn
  } cases[] = {
      {"RATE every time", "127.0.7.161", "kiss=RATE",
       {0, 2, 5, 10, 19, 36, 53}, {1, 2, 4, 8, 16, 16}},
      {"a usable reply between", "127.0.7.162", "kiss=RATE*2,normal,kiss=RATE",
       {0, 2, 5, 6, 8, 11, 16}, {1, 2, 1, 2, 4}},
      {"another code", "127.0.7.163", "kiss=XXXX", {0, 1, 2, 3, 4, 5, 6}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    test_server srv(c.address, std::string("--script ") + c.script);
    ASSERT_TRUE(srv.ok());
    NTP_PeerSet_AddSim(nullptr, nps, "kiss.test", c.address);
    std::vector<std::string> out = run_for(4000);
    std::vector<int> polled = polled_turns(out, c.address);
    ASSERT_GE(polled.size(), c.turns.size());
    polled.resize(c.turns.size());
    EXPECT_THAT(polled, ElementsAreArray(c.turns));
    std::vector<std::string> want;
    for (int n : c.skips)
      want.push_back(std::string("Peer {kiss.test ") + c.address +
                     "} kiss-o'-death RATE: skipping its next " + std::to_string(n) +
                     (n == 1 ? " turn" : " turns"));
    std::vector<std::string> got = starting(out, "Peer {");
    got.resize(std::min(got.size(), want.size()));
    EXPECT_THAT(got, ElementsAreArray(want));
    EXPECT_EQ(nps->npeer, 1);
  }
}

// DENY and RSTR end the polling of that address for the rest of the run
// (SYNC here, where no name is looked up again); the other address goes on,
// now polled every turn.
TEST_F(PeerSetServers, DenyAndRstrEndThePollingOfThatAddress) {
  test_server other("127.0.7.164");
  ASSERT_TRUE(other.ok());
  for (const char* code : {"DENY", "RSTR"}) {
    SCOPED_TRACE(code);
    SetUp();
    test_server srv("127.0.7.165", std::string("--script normal,kiss=") + code);
    ASSERT_TRUE(srv.ok());
    NTP_PeerSet_AddSim(nullptr, nps, "kiss.test", "127.0.7.165");
    NTP_PeerSet_AddSim(nullptr, nps, "other.test", "127.0.7.164");
    std::vector<std::string> out = run_for(600);

    EXPECT_THAT(polled_turns(out, "127.0.7.165"), ElementsAre(1, 3));
    std::vector<int> others = polled_turns(out, "127.0.7.164");
    ASSERT_GE(others.size(), 6u);
    others.resize(6);
    EXPECT_THAT(others, ElementsAre(0, 2, 4, 5, 6, 7));
    EXPECT_THAT(starting(out, "Peer {"),
                ElementsAre(std::string("Peer {kiss.test 127.0.7.165} kiss-o'-death ") + code +
                            ": no longer polled"));
    EXPECT_THAT(ips(nps), ElementsAre("127.0.7.164"));
    EXPECT_EQ(nps->npeer, 1);
    EXPECT_EQ(srv.log_lines().size(), 2u);
    EXPECT_TRUE(left.empty());  // kept, as refused, for the rest of the run
  }
}

// --- Names looked up again --------------------------------------------------------

// Keeping runs, each with test servers at addresses of its own: the tests
// of this file run side by side.
class PeerSetLookUpAgain : public PeerSetServers {
 protected:
  void SetUp() override {
    PeerSetServers::SetUp();
    NTP_PeerSet_Keep(nps);
  }
  void serve(std::initializer_list<const char*> addresses) {
    for (const char* a : addresses) {
      servers.emplace_back(new test_server(a));
      ASSERT_TRUE(servers.back()->ok()) << a;
    }
  }
  std::vector<std::unique_ptr<test_server>> servers;
};

std::vector<std::string> ips_of(const std::vector<wiring>& w) {
  std::vector<std::string> v;
  for (const wiring& x : w) v.push_back(x.ip);
  return v;
}

// Two addresses fall silent from the start; once both have been so at their
// last 8 turns the name is looked up again: the address it no longer gives
// leaves, the new one joins and is polled at the next turn, the one it still
// gives stays as it was. Not again within 30 minutes.
TEST_F(PeerSetLookUpAgain, ANameWhoseAddressesFellSilentIsLookedUpAgain) {
  serve({"127.0.7.171", "127.0.7.172", "127.0.7.173"});
  fake_hosts hosts(fake_hosts::table{{"moving.test", {"127.0.7.171", "127.0.7.172"}}});
  EXPECT_EQ(NTP_PeerSet_Add(nullptr, nps, "moving.test"), 2);
  silenced = {"127.0.7.171", "127.0.7.172", "127.0.7.173"};
  hosts.answer("moving.test", {"127.0.7.172", "127.0.7.173"});
  ntp_peer* kept = NTP_PeerSet_Iter0(nps);
  ASSERT_STREQ(kept->ip, "127.0.7.172");

  std::vector<std::string> out = run_for(1700);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].ip, "127.0.7.171");
  EXPECT_EQ(left[0].after_turns, 16u);  // 8 silent turns each
  ASSERT_EQ(joined.size(), 1u);
  EXPECT_EQ(joined[0].ip, "127.0.7.173");
  EXPECT_EQ(turns[16].ip, "127.0.7.173");
  EXPECT_THAT(starting(out, "hostname "),
              ElementsAre("hostname 'moving.test' looked up again: 1 dropped, 1 added"));
  EXPECT_THAT(ips(nps), ::testing::UnorderedElementsAre("127.0.7.172", "127.0.7.173"));
  EXPECT_EQ(nps->npeer, 2);
  EXPECT_EQ(nps->groups.first->npeer, 2);
  // The address it still gives is the same peer, its silence counted on.
  ntp_peer* first = NTP_PeerSet_Iter0(nps);
  EXPECT_TRUE(kept == first || kept == NTP_PeerSet_IterN(nps, first));
  EXPECT_GT(kept->silent_turns, 8);
  EXPECT_EQ(kept->group, nps->groups.first);
}

// The look-up again comes at most once in 30 minutes for a name; one that
// fails keeps the addresses and is tried again at the next silent turn,
// and does not count.
TEST_F(PeerSetLookUpAgain, AtMostOnceIn30MinutesAndAFailureIsTriedAtTheNextTurn) {
  serve({"127.0.7.174"});
  fake_hosts hosts(fake_hosts::table{{"gone.test", {"127.0.7.174"}}});
  NTP_PeerSet_Add(nullptr, nps, "gone.test");
  silenced = {"127.0.7.174"};
  hosts.forget("gone.test");
  // From the 10th reply on the name is known again, with its one address.
  before_turn = [&hosts](std::size_t n) {
    if (n == 9) hosts.answer("gone.test", {"127.0.7.174"});
  };
  std::vector<std::string> out = run_for(4500);
  std::vector<double> failed =
      times_of(out, "hostname 'gone.test', port '123': hostname nor servname provided, "
                    "or not known; its addresses kept");
  std::vector<double> same =
      times_of(out, "hostname 'gone.test' looked up again: 0 dropped, 0 added");
  std::vector<double> polled;
  for (const turn& t : turns) polled.push_back(t.when);
  ASSERT_GE(polled.size(), 10u);
  EXPECT_THAT(failed, ElementsAre(polled[7], polled[8]));
  ASSERT_GE(same.size(), 2u);
  EXPECT_EQ(same[0], polled[9]);
  EXPECT_GE(same[1] - same[0], 1800.0);
  EXPECT_LT(same[1] - same[0], 1800.0 + 64.0);
  EXPECT_THAT(ips(nps), ElementsAre("127.0.7.174"));
  EXPECT_TRUE(left.empty() && joined.empty());
}

// Servers that fall silent and come back: the look-up gives the same
// address, which keeps its state; its replies count again as soon as they
// come, and its silence starts anew from them.
TEST_F(PeerSetLookUpAgain, ServersThatFallSilentAndComeBackKeepTheirPlace) {
  serve({"127.0.7.177"});
  fake_hosts hosts(fake_hosts::table{{"back.test", {"127.0.7.177"}}});
  NTP_PeerSet_Add(nullptr, nps, "back.test");
  ntp_peer* np = NTP_PeerSet_Iter0(nps);
  silenced = {"127.0.7.177"};
  before_turn = [](std::size_t n) {
    if (n == 12) silenced.clear();  // back after 12 silent turns
    if (n == 14) silenced = {"127.0.7.177"};
  };
  std::vector<std::string> out = run_for(1500);
  EXPECT_THAT(starting(out, "hostname "),
              ElementsAre("hostname 'back.test' looked up again: 0 dropped, 0 added"));
  EXPECT_EQ(NTP_PeerSet_Iter0(nps), np);
  EXPECT_EQ(np->silent_turns, static_cast<int>(turns.size()) - 14);
  EXPECT_TRUE(left.empty() && joined.empty());
}

// A DENY leaves the name without an address to poll, so it is looked up at
// once: the refused address is not taken again, a new one joins.
TEST_F(PeerSetLookUpAgain, ADenyHasItsNameLookedUpAgain) {
  serve({"127.0.7.178"});
  test_server srv("127.0.7.175", "--script kiss=DENY");
  ASSERT_TRUE(srv.ok());
  fake_hosts hosts(fake_hosts::table{{"deny.test", {"127.0.7.175"}}});
  NTP_PeerSet_Add(nullptr, nps, "deny.test");
  hosts.answer("deny.test", {"127.0.7.175", "127.0.7.178"});
  std::vector<std::string> out = run_for(300);
  EXPECT_THAT(starting(out, "Peer {"),
              ElementsAre("Peer {deny.test 127.0.7.175} kiss-o'-death DENY: no longer polled"));
  EXPECT_THAT(starting(out, "hostname "),
              ElementsAre("hostname 'deny.test' looked up again: 0 dropped, 1 added"));
  EXPECT_THAT(ips_of(joined), ElementsAre("127.0.7.178"));
  EXPECT_THAT(ips(nps), ElementsAre("127.0.7.178"));
  ASSERT_GE(turns.size(), 3u);
  EXPECT_EQ(turns[1].ip, "127.0.7.178");
  EXPECT_EQ(srv.log_lines().size(), 1u);
}

// A keeping run whose every address was refused goes on, and takes the
// addresses the name gives once the 30 minutes have passed.
TEST_F(PeerSetLookUpAgain, ARunLeftWithoutAddressesWaitsForItsNames) {
  serve({"127.0.7.179"});
  test_server srv("127.0.7.176", "--script kiss=RSTR");
  ASSERT_TRUE(srv.ok());
  fake_hosts hosts(fake_hosts::table{{"rstr.test", {"127.0.7.176"}}});
  NTP_PeerSet_Add(nullptr, nps, "rstr.test");
  before_sleep = [&hosts] {
    if (fake_clock_seconds() > kStart + 100) hosts.answer("rstr.test", {"127.0.7.179"});
  };
  std::vector<std::string> out = run_for(2100);
  EXPECT_THAT(starting(out, "hostname "),
              ElementsAre("hostname 'rstr.test' looked up again: 0 dropped, 0 added",
                          "hostname 'rstr.test' looked up again: 0 dropped, 1 added"));
  std::vector<double> added =
      times_of(out, "hostname 'rstr.test' looked up again: 0 dropped, 1 added");
  ASSERT_EQ(added.size(), 1u);
  EXPECT_GE(added[0], kStart + 1800);
  EXPECT_LT(added[0], kStart + 1800 + 64);
  EXPECT_THAT(ips(nps), ElementsAre("127.0.7.179"));
  ASSERT_GE(turns.size(), 2u);
  EXPECT_EQ(turns[1].ip, "127.0.7.179");
  EXPECT_EQ(turns[1].when, added[0] + 64);
  EXPECT_EQ(srv.log_lines().size(), 1u);
}

// An address given in numbers, and a simulated server, have no name to look
// up: silent as long as they may be, neither is looked up again.
TEST_F(PeerSetLookUpAgain, AddressesGivenAsSuchAreNotLookedUpAgain) {
  serve({"127.0.7.180", "127.0.7.181"});
  NTP_PeerSet_Add(nullptr, nps, "127.0.7.180");
  NTP_PeerSet_AddSim(nullptr, nps, "sim1", "127.0.7.181");
  silenced = {"127.0.7.180", "127.0.7.181"};
  std::vector<std::string> out = run_for(1500);
  EXPECT_GE(turns.size(), 30u);
  EXPECT_THAT(starting(out, "hostname "), ::testing::IsEmpty());
  EXPECT_TRUE(left.empty() && joined.empty());
}

}  // namespace
}  // namespace veltor
