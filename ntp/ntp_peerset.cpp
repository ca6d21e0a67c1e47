// The peer set: every host name becomes a group, every address it resolves
// to a peer. The peers are polled strictly in turn, at first in quick
// succession, the spacing growing geometrically until every peer is polled
// once per poll period.
#include "ntp/ntp_peerset.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "aros/rounded.h"
#include "diag/check.h"
#include "diag/user_break.h"
#include "driver/mem.h"
#include "net/agetaddrinfo.h"
#include "net/suckaddr.h"
#include "ntp/ntp_lookup_again.h"
#include "time/time_stuff.h"

namespace veltor {

using aros::rounded;

namespace {

constexpr double PEERSET_POLL_TMO = 0.8;  // time limit of one exchange
constexpr double PEERSET_HERD_TIME = 900.0;

// The schedule of a start: the ramp's time begins at a second and grows
// geometrically to its end over ramp_polls polls of every peer; from then on
// every peer is polled once per poll period.
constexpr double PEERSET_FIRST_POLL = 1.0;
constexpr double PEERSET_RAMP_END = 64.0;
constexpr double PEERSET_POLL_PERIOD = 64.0;
constexpr double PEERSET_RAMP_POLLS = 6.0;
// The shortest poll period a keeping loop may ask for: no address is polled
// more often than this.
constexpr double PEERSET_LEAST_PERIOD = 16.0;
// The period the keeping loop asks for; 0 for the usual.
double wanted_period;

// A keeping run's look-ups that can pass are tried again after these waits,
// doubled from the first up to the last.
constexpr double PEERSET_LOOKUP_WAIT_FIRST = 1.0;
constexpr double PEERSET_LOOKUP_WAIT_LAST = 64.0;

// A RATE kiss-o'-death skips the address's next turn, and each further one
// twice as many up to this, until a usable reply.
constexpr int PEERSET_RATE_SKIP_MOST = 16;

void ntp_peerset_start_schedule(ntp_peerset* nps) {
  nps->poll_time = PEERSET_FIRST_POLL;
  nps->ramp_end = PEERSET_RAMP_END;
  nps->poll_period = PEERSET_POLL_PERIOD;
  nps->ramp_polls = PEERSET_RAMP_POLLS;
}

// The pending jobs of the set being polled; each is cleared or replaced when
// the scheduler removes its job, so a handle never outlives its job.
todo* poll_hdl;
todo* herd_hdl;
double poll_delay;  // the delay poll_hdl's job was scheduled with

// Host names compare without regard to letter case.
bool ntp_peerset_same_name(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; a++, b++) {
    if (std::tolower(static_cast<unsigned char>(*a)) !=
        std::tolower(static_cast<unsigned char>(*b)))
      return false;
  }
  return *a == *b;
}

ntp_group* ntp_peerset_find_group(const ntp_peerset* nps, const char* hostname) {
  for (ntp_group* ng = nps->groups.first; ng != nullptr;
       ng = tailq_next<ntp_group, &ntp_group::link>(ng)) {
    CHECK_OBJ(ng, NTP_GROUP_MAGIC);
    if (ntp_peerset_same_name(ng->hostname, hostname)) return ng;
  }
  return nullptr;
}

ntp_group* ntp_peerset_add_group(ntp_peerset* nps, const char* hostname) {
  ntp_group* ng;
  ALLOC_RECORD(ng, NTP_GROUP_MAGIC);
  ng->hostname = allocstr(hostname);
  CHECK(ng->hostname != nullptr);
  tailq_insert_tail<ntp_group, &ntp_group::link>(&nps->groups, ng);
  nps->ngroup++;
  return ng;
}

// The first peer of the list whose address equals np's, or null.
ntp_peer* ntp_peerset_find_address(const ntp_peerset* nps, const ntp_peer* np) {
  for (ntp_peer* op = nps->peers.first; op != nullptr; op = NTP_PeerSet_IterN(nps, op)) {
    if (SA_Equal(op->sa, static_cast<aros::socklen_t>(op->sa_len), np->sa,
                 static_cast<aros::socklen_t>(np->sa_len)))
      return op;
  }
  return nullptr;
}

// Waits seconds on the timebase; false when it will not wait (a break ends
// the program there).
bool ntp_peerset_wait(double seconds) {
  timestamp until;
  TB_Now(&until);
  TS_Add(&until, seconds);
  return TS_SleepUntil(&until) == 0;
}

// The addresses of name. A failure ends the program, but in a keeping run one
// that can pass (the network is not up yet) is tried again, later and later.
addrinfo* ntp_peerset_lookup(ocx* o, const ntp_peerset* nps, const char* name) {
  addrinfo hints;
  std::memset(&hints, 0, sizeof hints);
  hints.ai_socktype = aros::SOCK_DGRAM;
  double wait = PEERSET_LOOKUP_WAIT_FIRST;
  for (;; wait = std::fmin(2 * wait, PEERSET_LOOKUP_WAIT_LAST)) {
    addrinfo* res = nullptr;
    errno = 0;
    int err = getaddrinfo(name, NTP_SERVICE, &hints, &res);
    if (err == 0) return res;
    const int cause = errno;
    Break_CheckFailed(cause);  // a look-up the user broke off is a break, not a failure
    if (nps->keeping && gai_may_pass(err, cause)) {
      Put(o, OCX_DEBUG, "hostname '%s', port '%s': %s; trying again in %.0f s\n", name,
          NTP_SERVICE, gai_strerror(err), wait);
      if (ntp_peerset_wait(wait)) continue;
    }
    errno = cause;
    Fail(o, 1, "hostname '%s', port '%s': %s\n", name, NTP_SERVICE, gai_strerror(err));
  }
}

int ntp_peerset_fillgroup(ocx* o, ntp_peerset* nps, ntp_group* ng, const char* name) {
  CHECK_OBJ(nps, NTP_PEERSET_MAGIC);
  CHECK_OBJ(ng, NTP_GROUP_MAGIC);
  addrinfo* res = ntp_peerset_lookup(o, nps, name);
  int count = 0;
  for (addrinfo* ai = res; ai != nullptr; ai = ai->ai_next) {
    ntp_peer* np = NTP_Peer_New(ng->hostname, ai->ai_addr, ai->ai_addrlen);
    ntp_peerset_insert(o, nps, ng, np);
    count++;
  }
  freeaddrinfo(res);
  return count;
}

int ntp_peerset_herd(ocx*, todolist*, void* priv) {
  CHECK_OBJ(static_cast<ntp_peerset*>(priv), NTP_PEERSET_MAGIC);
  herd_hdl = nullptr;  // the scheduler removes this job now
  return TODO_FINISHED;
}

// The poll period: the usual one, or the shorter one a keeping loop asked
// for, never below PEERSET_LEAST_PERIOD.
double ntp_peerset_period(const ntp_peerset* nps) {
  if (!(wanted_period > 0)) return nps->poll_period;
  return std::fmin(nps->poll_period, std::fmax(PEERSET_LEAST_PERIOD, wanted_period));
}

// The delay to the next poll: a step of the geometric ramp while it lasts,
// then an equal share of the poll period. Rounded as x86-64 rounds, so that
// 32-bit x86 polls at the same times, in the same order among jobs due then.
// (A ramp's step is never longer than the share of the usual period; of a
// shorter one it may be, and the share is taken instead.)
double ntp_peerset_next_delay(ntp_peerset* nps) {
  if (nps->npeer == 0) return nps->poll_period;  // nothing to share: the names' review
  double share = rounded(ntp_peerset_period(nps) / nps->npeer);
  double factor =
      rounded(std::exp(rounded(rounded(std::log(nps->ramp_end)) / (nps->npeer * nps->ramp_polls))));
  double next = rounded(factor * nps->poll_time);
  if (nps->ramp_end > nps->poll_time && nps->ramp_end > next) {
    double delay = rounded(next - nps->poll_time);
    if (delay > share) {
      nps->poll_time = rounded(nps->poll_time + share);
      return share;
    }
    nps->poll_time = next;
    return delay;
  }
  nps->poll_time = rounded(nps->poll_time + share);
  return share;
}

int ntp_peerset_poll(ocx* o, todolist* tdl, void* priv);

// The first usable reply. After a silence, in a keeping run, the ramp starts
// again from it: the polls that went unanswered have spent the quick start-up
// polls that the loop needs to find the clock's offset, and would leave it
// polled at the steady period.
void ntp_peerset_heard(ntp_peerset* nps, todolist* tdl) {
  if (nps->heard) return;
  nps->heard = true;
  if (!nps->keeping || nps->unheard_polls == 0) return;
  ntp_peerset_start_schedule(nps);
  TODO_Cancel(tdl, &poll_hdl);
  poll_delay = ntp_peerset_next_delay(nps);
  poll_hdl = TODO_ScheduleRel(tdl, ntp_peerset_poll, nps, poll_delay, 0.0, "NTP_PeerSet");
}

// --- Kiss-o'-death -----------------------------------------------------------------

// The address is not polled again in this run; the peer stays on the set's
// list of refused ones.
void ntp_peerset_refuse(ocx* o, ntp_peerset* nps, ntp_peer* np, ntp_kiss kiss) {
  tailq_remove<ntp_peer, &ntp_peer::link>(&nps->peers, np);
  tailq_insert_tail<ntp_peer, &ntp_peer::link>(&nps->refused, np);
  nps->npeer--;
  np->refused = true;
  Put(o, OCX_DEBUG, "Peer {%s %s} kiss-o'-death %s: no longer polled\n", np->hostname, np->ip,
      NTP_Peer_KissCode(kiss));
}

// A reply taken but not used may be the server's kiss-o'-death.
void ntp_peerset_kissed(ocx* o, ntp_peerset* nps, ntp_peer* np) {
  ntp_kiss kiss = NTP_Peer_Kiss(np);
  if (kiss == NTP_KISS_NONE) return;
  if (kiss != NTP_KISS_RATE) {
    ntp_peerset_refuse(o, nps, np, kiss);
    return;
  }
  np->rate_skip = np->rate_skip == 0 ? 1 : std::min(2 * np->rate_skip, PEERSET_RATE_SKIP_MOST);
  np->skip_turns = np->rate_skip;
  Put(o, OCX_DEBUG, "Peer {%s %s} kiss-o'-death RATE: skipping its next %d turn%s\n",
      np->hostname, np->ip, np->skip_turns, np->skip_turns == 1 ? "" : "s");
}

// --- The poll job ------------------------------------------------------------------

// The set has no address left to poll. A SYNC run is done with it; a keeping
// run looks at its names once a poll period, until one gives addresses again.
int ntp_peerset_none_left(ocx* o, ntp_peerset* nps, todolist* tdl) {
  if (!nps->keeping || nps->ngroup == 0) {
    poll_hdl = nullptr;  // the scheduler removes this job now
    return TODO_FINISHED;
  }
  poll_hdl = TODO_ScheduleRel(tdl, ntp_peerset_poll, nps, nps->poll_period, 0.0, "NTP_PeerSet");
  for (ntp_group* ng = nps->groups.first; ng != nullptr;
       ng = tailq_next<ntp_group, &ntp_group::link>(ng))
    NTP_Group_Review(o, nps, ng);
  return TODO_PROCEED;
}

// One exchange with np, and what its reply, or the want of one, tells.
void ntp_peerset_turn(ocx* o, ntp_peerset* nps, todolist* tdl, ntp_peer* np) {
  const bool replied = NTP_Peer_Poll(o, nps->usc, np, PEERSET_POLL_TMO) == 1;
  const bool used = replied && np->filter_func != nullptr && np->filter_func(o, np);
  if (used) {
    np->silent_turns = 0;
    np->rate_skip = 0;
    ntp_peerset_heard(nps, tdl);
  } else {
    np->silent_turns++;
    if (!nps->heard) nps->unheard_polls++;
    if (replied) ntp_peerset_kissed(o, nps, np);
  }
  NTP_Group_Review(o, nps, np->group);
}

// A keeping loop that asked for a shorter period during the exchange gets
// the next poll sooner, at the new share; a ramp the exchange started
// again (its first reply) keeps its own, shorter step.
void ntp_peerset_sooner(ntp_peerset* nps, todolist* tdl) {
  if (nps->npeer == 0 || poll_hdl == nullptr) return;
  double share = rounded(ntp_peerset_period(nps) / nps->npeer);
  if (!(share < poll_delay)) return;
  TODO_Cancel(tdl, &poll_hdl);
  poll_delay = share;
  poll_hdl = TODO_ScheduleRel(tdl, ntp_peerset_poll, nps, share, 0.0, "NTP_PeerSet");
}

int ntp_peerset_poll(ocx* o, todolist* tdl, void* priv) {
  CHECK(tdl != nullptr);
  auto* nps = static_cast<ntp_peerset*>(priv);
  CHECK_OBJ(nps, NTP_PEERSET_MAGIC);
  ntp_peer* np = nps->peers.first;
  if (np == nullptr) return ntp_peerset_none_left(o, nps, tdl);
  CHECK_OBJ(np, NTP_PEER_MAGIC);
  tailq_remove<ntp_peer, &ntp_peer::link>(&nps->peers, np);
  tailq_insert_tail<ntp_peer, &ntp_peer::link>(&nps->peers, np);

  // Scheduled before the exchange, so that its duration is part of the delay.
  poll_delay = ntp_peerset_next_delay(nps);
  poll_hdl = TODO_ScheduleRel(tdl, ntp_peerset_poll, nps, poll_delay, 0.0, "NTP_PeerSet");
  // A turn a RATE asked to skip passes without a request.
  if (np->skip_turns > 0)
    np->skip_turns--;
  else
    ntp_peerset_turn(o, nps, tdl, np);
  ntp_peerset_sooner(nps, tdl);
  return TODO_PROCEED;
}

}  // namespace

// New addresses go to the front; a repeated one goes to the end, naming the
// first peer of that address.
void ntp_peerset_insert(ocx* o, ntp_peerset* nps, ntp_group* ng, ntp_peer* np) {
  ntp_peer* first = ntp_peerset_find_address(nps, np);
  if (first != nullptr) {
    np->state = NTP_PEER_DUPLICATE;
    np->dup_of = first->dup_of != nullptr ? first->dup_of : first;
    tailq_insert_tail<ntp_peer, &ntp_peer::link>(&nps->peers, np);
    Put(o, OCX_DEBUG, "Peer {%s %s} is duplicate of {%s %s}\n", np->hostname, np->ip,
        first->hostname, first->ip);
  } else {
    np->state = 0;
    tailq_insert_head<ntp_peer, &ntp_peer::link>(&nps->peers, np);
  }
  nps->npeer++;
  np->group = ng;
  ng->npeer++;
}

ntp_peerset* NTP_PeerSet_New(ocx*) {
  wanted_period = 0.0;
  ntp_peerset* nps;
  ALLOC_RECORD(nps, NTP_PEERSET_MAGIC);
  tailq_init(&nps->peers);
  tailq_init(&nps->groups);
  tailq_init(&nps->refused);
  ntp_peerset_start_schedule(nps);
  return nps;
}

void NTP_PeerSet_Want_Period(double seconds) { wanted_period = seconds; }

void NTP_PeerSet_Keep(ntp_peerset* nps) {
  CHECK_OBJ(nps, NTP_PEERSET_MAGIC);
  nps->keeping = true;
}

int NTP_PeerSet_Add(ocx* o, ntp_peerset* nps, const char* hostname) {
  CHECK_OBJ(nps, NTP_PEERSET_MAGIC);
  CHECK(hostname != nullptr);
  if (ntp_peerset_find_group(nps, hostname) != nullptr)
    Fail(o, 0, "hostname %s is duplicated\n", hostname);
  ntp_group* ng = ntp_peerset_add_group(nps, hostname);
  if (ntp_peerset_fillgroup(o, nps, ng, hostname) == 0)
    Fail(o, 0, "hostname %s no IP# found.\n", hostname);
  ng->fixed = NTP_Group_Numeric(hostname);
  return ng->npeer;
}

void NTP_PeerSet_AddSim(ocx* o, ntp_peerset* nps, const char* hostname, const char* ip) {
  CHECK_OBJ(nps, NTP_PEERSET_MAGIC);
  CHECK(hostname != nullptr);
  CHECK(ip != nullptr);
  ntp_group* ng = ntp_peerset_find_group(nps, hostname);
  if (ng == nullptr) ng = ntp_peerset_add_group(nps, hostname);
  ng->fixed = true;  // a simulated server is its address, and no name
  CHECK(ntp_peerset_fillgroup(o, nps, ng, ip) == 1);
}

ntp_peer* NTP_PeerSet_Iter0(const ntp_peerset* nps) {
  CHECK_OBJ(nps, NTP_PEERSET_MAGIC);
  return nps->peers.first;
}

ntp_peer* NTP_PeerSet_IterN(const ntp_peerset* nps, const ntp_peer* np) {
  CHECK_OBJ(nps, NTP_PEERSET_MAGIC);
  CHECK_OBJ(np, NTP_PEER_MAGIC);
  return tailq_next<ntp_peer, &ntp_peer::link>(np);
}

void NTP_PeerSet_Poll(ocx*, ntp_peerset* nps, udp_socket* usc, todolist* tdl) {
  CHECK_OBJ(nps, NTP_PEERSET_MAGIC);
  CHECK(usc != nullptr);
  CHECK(tdl != nullptr);
  for (ntp_peer* np = NTP_PeerSet_Iter0(nps); np != nullptr; np = NTP_PeerSet_IterN(nps, np))
    np->state = 0;
  nps->usc = usc;
  nps->heard = false;
  nps->unheard_polls = 0;
  ntp_peerset_start_schedule(nps);
  if (poll_hdl != nullptr) TODO_Cancel(tdl, &poll_hdl);
  poll_delay = 0.0;
  poll_hdl = TODO_ScheduleRel(tdl, ntp_peerset_poll, nps, 0.0, 0.0, "NTP_PeerSet Poll");
  if (herd_hdl != nullptr) TODO_Cancel(tdl, &herd_hdl);
  // The herd comes after a share of its time per group; a set without groups
  // has nothing to herd (and no share to compute).
  if (nps->ngroup > 0)
    herd_hdl = TODO_ScheduleRel(tdl, ntp_peerset_herd, nps, PEERSET_HERD_TIME / nps->ngroup, 0.0,
                                "NTP_PeerSet Herd");
}

}  // namespace veltor
