# The test server's --path delays each way of each packet by its own draw:
# the replies the client traces scatter as the path's kind of delay says. For
# each kind, SYNC runs sixteen at a time against one server (so that the
# server must hold many requests at once without one delaying the next), on
# a clock equal to the host's; every reply before a run sets its clock gives
# the way in and the way back as the client measured them. Their sum (the
# round trip) has the mean of the path's two ways; half their difference
# (the offset the reply shows) scatters by the way's spread over root 2; a
# path that cannot go below DELAY never does. The mean shows a path applied
# one way only, or not at all, or a server that holds one request behind
# another; the spread shows ways that do not vary, or vary together.
source "$(dirname "$0")/lib.sh"

# A SYNC run against one server traces three replies before it sets the
# clock: rounds of runs side by side make some 150 of them for each path.
RUNS=16
ROUNDS=3
# Each path, at its own address: one way's mean delay, its standard deviation
# and its least; the offsets' sd may be off from the draw's by the factors LOW
# to HIGH (wider for the long tail, whose sd varies more from run to run),
# and above it by what a loaded machine's own lateness adds.
#   address    path                     mean   sd            least  low  high
PATHS="
127.0.0.202  0.010,0.002,normal       0.010  0.002          0      0.8  1.3
127.0.0.203  0.005,0.010,uniform      0.010  0.0028867513   0.005  0.8  1.3
127.0.0.204  0.005,0.004,exponential  0.009  0.004          0.005  0.65 1.5
"

while read -r addr path _; do
  [ -n "$addr" ] || continue
  start_test_server "$addr" --path "$path"
done <<< "$PATHS"
addrs=$(awk 'NF {print $1}' <<< "$PATHS")
for round in $(seq "$ROUNDS"); do
  pids=()
  for addr in $addrs; do
    for i in $(seq "$RUNS"); do
      run_vm "$addr-$round-$i" -- SYNC TRACEFILE "$WORK/$addr-$round-$i.trace" "$addr" &
      pids+=($!)
    done
  done
  wait "${pids[@]}"
done

# ways ADDRESS: "IN BACK" in seconds for each reply traced before its run set
# the clock, from the reply's receive time less the origin and the local
# receive time less its transmit time.
ways() {
  local f
  for f in "$WORK/$1"-*.trace; do
    awk '/^KERNTIME/ {exit} $1 == "NTP_Packet" {gsub(/]/, ""); print $(NF - 2), $NF}' "$f"
  done
}

while read -r addr path mean sd least low high; do
  [ -n "$addr" ] || continue
  ways "$addr" > "$WORK/$addr.ways"
  verdict=$(python3 - "$WORK/$addr.ways" "$mean" "$sd" "$least" "$low" "$high" <<'PY'
import math, statistics, sys
rows = [tuple(map(float, l.split())) for l in open(sys.argv[1])]
mean, sd, least, low, high = map(float, sys.argv[2:])
n = len(rows)
if n < 100:
    print("only %d replies" % n)
    sys.exit()
delays = [a + b for a, b in rows]
offsets = [(b - a) / 2 for a, b in rows]
d_mean, o_sd = statistics.mean(delays), statistics.pstdev(offsets)
# The server's and the client's own time adds a little to each way, and a
# loaded machine more; the rest is the draw's: 4 standard errors.
room = 4 * math.sqrt(2) * sd / math.sqrt(n)
print("%d replies: round trip %.2f ms (least %.2f), offset sd %.3f ms"
      % (n, d_mean * 1e3, min(delays) * 1e3, o_sd * 1e3))
if not 2 * mean - room <= d_mean <= 2 * mean + room + 0.0025:
    print("FAULT: round trip not %.1f ms" % (2e3 * mean))
o_sd_draw = sd / math.sqrt(2)
if not low * o_sd_draw <= o_sd <= math.hypot(high * o_sd_draw, 0.0007):
    print("FAULT: offset sd not %.3f ms" % (o_sd_draw * 1e3))
if min(delays) < 2 * least - 1e-5:
    print("FAULT: a round trip below %.0f ms" % (2e3 * least))
PY
)
  check "$path: $(paste -sd ';' <<< "$verdict")" test -z "$(grep 'FAULT\|only' <<< "$verdict")"
done <<< "$PATHS"
finish
