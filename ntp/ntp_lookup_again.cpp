// A keeping run's names looked up again: once all the addresses of a name
// have been silent for a while, the name may give others (servers leave a
// pool, routers and hosts are renumbered). The set then drops the addresses
// it no longer gives, with what the driver wired to them, and takes the new.
#include "ntp/ntp_lookup_again.h"

#include <cerrno>
#include <cstring>

#include "diag/check.h"
#include "diag/user_break.h"
#include "net/agetaddrinfo.h"
#include "net/suckaddr.h"
#include "time/time_stuff.h"

namespace veltor {
namespace {

// A name is looked up again once all its addresses have been silent this
// many turns in a row, and no sooner than this after the last time.
constexpr int PEERSET_SILENT_TURNS = 8;
constexpr double PEERSET_LOOKUP_AGAIN_AFTER = 1800.0;  // seconds

bool ntp_peerset_gives(const addrinfo* res, const ntp_peer* np) {
  for (const addrinfo* ai = res; ai != nullptr; ai = ai->ai_next) {
    if (SA_Equal(ai->ai_addr, ai->ai_addrlen, np->sa, static_cast<aros::socklen_t>(np->sa_len)))
      return true;
  }
  return false;
}

// A peer of the list with the address of ai: of group ng, or of any group
// (ng null).
ntp_peer* ntp_peerset_find_given(const tailq_head<ntp_peer>* list, const ntp_group* ng,
                                 const addrinfo* ai) {
  for (ntp_peer* np = list->first; np != nullptr; np = tailq_next<ntp_peer, &ntp_peer::link>(np)) {
    if ((ng == nullptr || np->group == ng) &&
        SA_Equal(ai->ai_addr, ai->ai_addrlen, np->sa, static_cast<aros::socklen_t>(np->sa_len)))
      return np;
  }
  return nullptr;
}

// Takes the peer off the set for good, with what the driver wired to it.
void ntp_peerset_drop(ntp_peerset* nps, ntp_peer* np) {
  tailq_remove<ntp_peer, &ntp_peer::link>(&nps->peers, np);
  nps->npeer--;
  np->group->npeer--;
  for (ntp_peer* op = nps->peers.first; op != nullptr; op = NTP_PeerSet_IterN(nps, op)) {
    if (op->dup_of == np) op->dup_of = nullptr;
  }
  if (nps->leave_func != nullptr) nps->leave_func(np, nps->wire_priv);
  NTP_Peer_Destroy(np);
}

int ntp_peerset_drop_gone(ntp_peerset* nps, const ntp_group* ng, const addrinfo* res) {
  int dropped = 0;
  for (ntp_peer *np = nps->peers.first, *next; np != nullptr; np = next) {
    next = NTP_PeerSet_IterN(nps, np);
    if (np->group != ng || ntp_peerset_gives(res, np)) continue;
    ntp_peerset_drop(nps, np);
    dropped++;
  }
  return dropped;
}

// The addresses new to the group join it, but for those a kiss-o'-death refused.
int ntp_peerset_add_new(ocx* o, ntp_peerset* nps, ntp_group* ng, const addrinfo* res) {
  int added = 0;
  for (const addrinfo* ai = res; ai != nullptr; ai = ai->ai_next) {
    if (ntp_peerset_find_given(&nps->peers, ng, ai) != nullptr ||
        ntp_peerset_find_given(&nps->refused, nullptr, ai) != nullptr)
      continue;
    ntp_peer* np = NTP_Peer_New(ng->hostname, ai->ai_addr, ai->ai_addrlen);
    ntp_peerset_insert(o, nps, ng, np);
    if (nps->join_func != nullptr) nps->join_func(np, nps->wire_priv);
    added++;
  }
  return added;
}

// A look-up that fails, or gives no address, changes nothing and does not
// count: the name is tried again at its next silent turn.
void ntp_peerset_lookup_again(ocx* o, ntp_peerset* nps, ntp_group* ng) {
  addrinfo hints;
  std::memset(&hints, 0, sizeof hints);
  hints.ai_socktype = aros::SOCK_DGRAM;
  addrinfo* res = nullptr;
  errno = 0;
  int err = getaddrinfo(ng->hostname, NTP_SERVICE, &hints, &res);
  if (err != 0) Break_CheckFailed(errno);  // a look-up the user broke off is a break
  if (err != 0 || res == nullptr) {
    Put(o, OCX_DEBUG, "hostname '%s', port '%s': %s; its addresses kept\n", ng->hostname,
        NTP_SERVICE, err != 0 ? gai_strerror(err) : "no address");
    freeaddrinfo(res);
    return;
  }
  TB_Now(&ng->looked_up);
  ng->looked_up_again = true;
  int dropped = ntp_peerset_drop_gone(nps, ng, res);
  int added = ntp_peerset_add_new(o, nps, ng, res);
  freeaddrinfo(res);
  Put(o, OCX_DEBUG, "hostname '%s' looked up again: %d dropped, %d added\n", ng->hostname,
      dropped, added);
}

// Whether every address of the group still polled has been silent long
// enough (refused ones count as silent), and the last look-up is long enough
// ago.
bool ntp_peerset_lookup_due(const ntp_peerset* nps, const ntp_group* ng) {
  for (ntp_peer* np = nps->peers.first; np != nullptr; np = NTP_PeerSet_IterN(nps, np)) {
    if (np->group == ng && np->silent_turns < PEERSET_SILENT_TURNS) return false;
  }
  if (!ng->looked_up_again) return true;
  timestamp now;
  TB_Now(&now);
  return TS_Diff(&now, &ng->looked_up) >= PEERSET_LOOKUP_AGAIN_AFTER;
}

}  // namespace

void NTP_Group_Review(ocx* o, ntp_peerset* nps, ntp_group* ng) {
  CHECK_OBJ(ng, NTP_GROUP_MAGIC);
  if (nps->keeping && !ng->fixed && ntp_peerset_lookup_due(nps, ng))
    ntp_peerset_lookup_again(o, nps, ng);
}

bool NTP_Group_Numeric(const char* name) {
  addrinfo hints;
  std::memset(&hints, 0, sizeof hints);
  hints.ai_flags = AI_NUMERICHOST;
  addrinfo* res = nullptr;
  const bool numeric = getaddrinfo(name, NTP_SERVICE, &hints, &res) == 0;
  freeaddrinfo(res);
  return numeric;
}


}  // namespace veltor
