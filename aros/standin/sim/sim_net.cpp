// The simulated network: sockets with queues of datagrams in order of
// arrival, and servers that answer NTP client requests at once with the reply
// they would send, queued for the moment it would arrive.
//
// Times inside the network are seconds of true time counted from the whole
// second at which it was started, as doubles: over the days a simulation
// covers they resolve far below the 2^-32 s of the wire format. Every sum is
// rounded to a double as x86-64 rounds it, so that 32-bit x86 simulates the
// same network.
#include "aros/standin/sim/sim_net.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "aros/rounded.h"
#include "aros/standin/socket_errno.h"

namespace aros::sim {
namespace {

constexpr UWORD NTP_PORT = 123;
constexpr int NTP_LEN = 48;
constexpr double TWO_POW_32 = 4294967296.0;  // a second in the wire's fraction units
// How old a server's reference time is when it answers, seconds.
constexpr double REFERENCE_AGE = 16.0;

struct datagram {
  double arrival;
  sockaddr_in from;
  LONG len;
  UBYTE data[NTP_LEN];
};

struct sim_socket {
  bool open;
  std::vector<datagram> queue;  // in order of arrival
};

struct network {
  clock_hooks clock{};
  std::uint64_t base_sec = 0;
  std::mt19937_64 random;
  std::vector<server_model> servers;
  sim_socket sockets[FDSET_SIZE];
  net_counts counts{};
};

network net;

LONG failure(int err) {
  socket_errno::set_errno(err);
  return -1;
}

double now() {
  std::uint64_t sec = 0, fraction = 0;
  net.clock.now(&sec, &fraction);
  return rounded(static_cast<double>(static_cast<std::int64_t>(sec - net.base_sec)) +
                 std::ldexp(rounded(static_cast<double>(fraction)), -64));
}

void pass_until(double t) {
  double dt = rounded(t - now());
  if (dt > 0.0) net.clock.advance(dt);
}

sim_socket* open_socket(LONG fd) {
  if (fd < 0 || fd >= FDSET_SIZE || !net.sockets[fd].open) return nullptr;
  return &net.sockets[fd];
}

void put32(UBYTE* p, std::uint32_t v) {
  p[0] = static_cast<UBYTE>(v >> 24);
  p[1] = static_cast<UBYTE>(v >> 16);
  p[2] = static_cast<UBYTE>(v >> 8);
  p[3] = static_cast<UBYTE>(v);
}

// A network time as the 8 bytes of the wire's timestamp format.
void put_time(UBYTE* p, double t) {
  double whole = std::floor(t);
  double fraction = rounded(t - whole) * TWO_POW_32;
  std::uint64_t sec = net.base_sec + static_cast<std::uint64_t>(static_cast<std::int64_t>(whole));
  put32(p, static_cast<std::uint32_t>(sec + EPOCH_1978_NTP));
  put32(p + 4, fraction >= TWO_POW_32 ? 0xffffffffu : static_cast<std::uint32_t>(fraction));
}

// The reply of a server whose clock reads t_receive and t_transmit: its own
// error, and the local clock's deviation, are already in them.
void build_reply(UBYTE* r, const UBYTE* request, const server_model& s, double t_receive,
                 double t_transmit) {
  std::memset(r, 0, NTP_LEN);
  r[0] = static_cast<UBYTE>((request[0] & 0x38) | 4);  // leap 0, the request's version, server
  r[1] = static_cast<UBYTE>(s.stratum);
  r[2] = request[2];
  r[3] = static_cast<UBYTE>(-20);  // about a microsecond
  put32(r + 8, 0x00000041);        // root dispersion: about a millisecond
  std::memcpy(r + 12, "SIM", 4);
  put_time(r + 16, t_transmit - REFERENCE_AGE);
  std::memcpy(r + 24, request + 40, 8);
  put_time(r + 32, t_receive);
  put_time(r + 40, t_transmit);
}

void enqueue(sim_socket* so, const datagram& d) {
  auto at = so->queue.begin();
  while (at != so->queue.end() && at->arrival <= d.arrival) ++at;
  so->queue.insert(at, d);
}

sockaddr_in server_address(in_addr_t addr) {
  sockaddr_in sin{};
  sin.sin_len = sizeof sin;
  sin.sin_family = AF_INET;
  sin.sin_port = port_to_net(NTP_PORT);
  sin.sin_addr.s_addr = addr;
  return sin;
}

const server_model* find_server(const sockaddr* to, socklen_t tolen) {
  if (to == nullptr || tolen < sizeof(sockaddr_in) || to->sa_family != AF_INET) return nullptr;
  sockaddr_in sin;
  std::memcpy(&sin, to, sizeof sin);
  if (port_from_net(sin.sin_port) != NTP_PORT) return nullptr;
  for (const server_model& s : net.servers)
    if (s.addr == sin.sin_addr.s_addr) return &s;
  return nullptr;
}

// The two one-way delays of an exchange from two uniform numbers. A normal
// pair comes from both numbers at once, each way its own independent half.
void draw_delays(const server_model& s, double u_out, double u_back, double* out,
                 double* back) {
  double extra_out, extra_back;
  switch (s.law) {
    case delay_law::exponential:
      extra_out = -s.jitter * std::log1p(-u_out);
      extra_back = -s.jitter * std::log1p(-u_back);
      break;
    case delay_law::normal:
      extra_out = s.jitter * normal_from(u_out, u_back);
      extra_back = s.jitter * normal_from(u_out, u_back, true);
      break;
    default:
      extra_out = s.jitter * u_out;
      extra_back = s.jitter * u_back;
  }
  *out = std::fmax(0.0, rounded(s.delay + rounded(extra_out)));
  *back = std::fmax(0.0, rounded(s.delay + rounded(extra_back)));
}

// Three numbers are drawn for every request, lost or not, so that the
// sequence of one server does not depend on the fate of another's requests.
void answer(sim_socket* so, const server_model& s, const UBYTE* request) {
  double u_loss = uniform(), u_out = uniform(), u_back = uniform();
  net.counts.requests++;
  double t = now();
  if (u_loss < s.loss || (t >= s.silent_from && t < s.silent_to)) {
    net.counts.lost++;
    return;
  }
  double out, back;
  draw_delays(s, u_out, u_back, &out, &back);
  // The client reads true time, so the server's clock is shown to it moved
  // by the local clock's deviation: it then measures that deviation, less
  // the server's own error.
  double shift = rounded(s.offset - net.clock.local_offset());
  datagram d{};
  double received = rounded(t + out);  // at the server
  double sent = rounded(received + SERVER_HOLD);
  d.arrival = rounded(sent + back);
  d.from = server_address(s.addr);
  d.len = NTP_LEN;
  build_reply(d.data, request, s, rounded(received + shift), rounded(sent + shift));
  enqueue(so, d);
  net.counts.replies++;
}

// --- The socket operations ------------------------------------------------------

LONG sim_socket_open(LONG domain, LONG type, LONG protocol) {
  if (domain != AF_INET) return failure(EAFNOSUPPORT);
  if (type != SOCK_DGRAM || (protocol != 0 && protocol != 17)) return failure(EPROTONOSUPPORT);
  for (LONG fd = 0; fd < FDSET_SIZE; fd++) {
    if (!net.sockets[fd].open) {
      net.sockets[fd].open = true;
      net.sockets[fd].queue.clear();
      return fd;
    }
  }
  return failure(EMFILE);
}

LONG sim_close(LONG s) {
  sim_socket* so = open_socket(s);
  if (so == nullptr) return failure(EBADF);
  so->open = false;
  so->queue.clear();
  return 0;
}

// A datagram to an address where no server listens is gone without a trace,
// as UDP would have it; so is anything a server does not take for a request.
LONG sim_sendto(LONG s, const void* msg, LONG len, LONG, const sockaddr* to, socklen_t tolen) {
  sim_socket* so = open_socket(s);
  if (so == nullptr) return failure(EBADF);
  if (msg == nullptr || len < 0) return failure(EINVAL);
  if (to == nullptr || tolen < sizeof(sockaddr_in)) return failure(EINVAL);
  if (to->sa_family != AF_INET) return failure(EAFNOSUPPORT);
  const server_model* server = find_server(to, tolen);
  const auto* request = static_cast<const UBYTE*>(msg);
  if (server != nullptr && len >= NTP_LEN && (request[0] & 7) == 3)
    answer(so, *server, request);
  return len;
}

// Takes the first datagram; a receive that would block waits for it.
LONG sim_recvmsg(LONG s, msghdr* msg, LONG flags) {
  sim_socket* so = open_socket(s);
  if (so == nullptr) return failure(EBADF);
  if (msg == nullptr || msg->msg_iovlen < 0 || (msg->msg_iovlen > 0 && msg->msg_iov == nullptr))
    return failure(EINVAL);
  if (so->queue.empty()) return failure((flags & MSG_DONTWAIT) != 0 ? EAGAIN : EINTR);
  datagram d = so->queue.front();
  if ((flags & MSG_DONTWAIT) != 0 && d.arrival > rounded(now() + 1e-9)) return failure(EAGAIN);
  pass_until(d.arrival);
  so->queue.erase(so->queue.begin());

  LONG copied = 0;
  for (LONG i = 0; i < msg->msg_iovlen && copied < d.len; i++) {
    ULONG n = msg->msg_iov[i].iov_len;
    if (n > static_cast<ULONG>(d.len - copied)) n = static_cast<ULONG>(d.len - copied);
    std::memcpy(msg->msg_iov[i].iov_base, d.data + copied, n);
    copied += static_cast<LONG>(n);
  }
  if (msg->msg_name != nullptr) {
    socklen_t n = msg->msg_namelen < sizeof d.from ? msg->msg_namelen : sizeof d.from;
    std::memcpy(msg->msg_name, &d.from, n);
    msg->msg_namelen = sizeof d.from;
  }
  msg->msg_controllen = 0;  // no control messages on this network
  msg->msg_flags = copied < d.len ? MSG_TRUNC : 0;
  return copied;
}

// The earliest arrival queued on a descriptor of the read set, or a negative
// value when none is queued; -2 for a descriptor that is not open.
double earliest_arrival(LONG nfds, const fd_set* readfds) {
  double earliest = -1.0;
  for (LONG fd = 0; readfds != nullptr && fd < nfds; fd++) {
    if (!fdset_has(fd, readfds)) continue;
    const sim_socket* so = open_socket(fd);
    if (so == nullptr) return -2.0;
    if (!so->queue.empty() && (earliest < 0.0 || so->queue.front().arrival < earliest))
      earliest = so->queue.front().arrival;
  }
  return earliest;
}

LONG cut_to_ready(LONG nfds, fd_set* set, double ready_at) {
  LONG ready = 0;
  for (LONG fd = 0; set != nullptr && fd < nfds; fd++) {
    if (!fdset_has(fd, set)) continue;
    const sim_socket* so = open_socket(fd);
    if (!so->queue.empty() && so->queue.front().arrival <= ready_at)
      ready++;
    else
      fdset_remove(fd, set);
  }
  return ready;
}

// Sockets can always be written; nothing is ever exceptional; no signal ever
// comes. A wait without a time-out for a datagram that will never come could
// not end, so it fails as interrupted.
LONG sim_waitselect(LONG nfds, fd_set* readfds, fd_set* writefds, fd_set* exceptfds,
                    timeval* timeout, ULONG* sigmask) {
  if (nfds < 0 || nfds > FDSET_SIZE) return failure(EINVAL);
  if (sigmask != nullptr) *sigmask = 0;
  double earliest = earliest_arrival(nfds, readfds);
  if (earliest == -2.0) return failure(EBADF);
  LONG writable = 0;
  for (LONG fd = 0; writefds != nullptr && fd < nfds; fd++) {
    if (!fdset_has(fd, writefds)) continue;
    if (open_socket(fd) == nullptr) return failure(EBADF);
    writable++;
  }
  if (exceptfds != nullptr) fdset_clear(exceptfds);

  double t = now();
  double ready_at = t;
  bool limited = timeout != nullptr;
  double limit = limited ? rounded(timeout->tv_secs + rounded(timeout->tv_micro * 1e-6)) : 0.0;
  if (writable == 0 && !(earliest >= 0.0 && earliest <= t)) {
    if (earliest >= 0.0 && (!limited || earliest <= rounded(t + limit))) {
      pass_until(earliest);
      ready_at = earliest;
    } else if (limited) {
      if (limit > 0.0) net.clock.advance(limit);
      if (readfds != nullptr) fdset_clear(readfds);
      return 0;
    } else {
      return failure(EINTR);
    }
  }
  return cut_to_ready(nfds, readfds, ready_at) + writable;
}

const socket_ops sim_ops = {sim_socket_open, sim_close, sim_sendto, sim_recvmsg, sim_waitselect};

}  // namespace

void start(const clock_hooks& clock, std::uint64_t seed) {
  net.clock = clock;
  std::uint64_t fraction = 0;
  clock.now(&net.base_sec, &fraction);
  net.random.seed(seed);
  net.servers.clear();
  for (sim_socket& so : net.sockets) {
    so.open = false;
    so.queue.clear();
  }
  net.counts = net_counts{};
}

void add_server(const server_model& server) { net.servers.push_back(server); }

net_counts counts() { return net.counts; }

double uniform() { return static_cast<double>(net.random() >> 11) * 0x1p-53; }

// 1 - u1 lies in (0, 1], so its logarithm is finite.
double normal_from(double u1, double u2, bool second) {
  constexpr double TWO_PI = 6.283185307179586;
  double radius = rounded(std::sqrt(rounded(-2.0 * std::log1p(-u1))));
  double angle = rounded(TWO_PI * u2);
  return rounded(radius * (second ? std::sin(angle) : std::cos(angle)));
}

const socket_ops& ops() { return sim_ops; }

}  // namespace aros::sim
