# Replies that answer no request of the run. A forger that sends from the
# server's own address and port, to the very port a request left from, knows
# the client's clock to a millisecond: for every request it sends a reply 100 s
# wrong for each of the 1000 microsecond readings of that millisecond, ahead of
# the server's own reply. A replay echoes the request before. Neither may be
# taken; every request leaves from a port of its own; and the offsets of the
# trace can be recomputed from its packet lines alone.
source "$(dirname "$0")/lib.sh"

start_test_server 127.0.0.150 --script forge+hold=0.05
start_test_server 127.0.0.151 --script normal,replay --after-script repeat

run_vm forged -- SYNC TRACEFILE "$WORK/forged.trace" 127.0.0.150 &
run_vm replayed -- SYNC TRACEFILE "$WORK/replayed.trace" 127.0.0.151 &
wait $(jobs -p | tail -n 2)

requests() { grep -c . "$WORK/test-server-$1.requests"; }
# The source ports of the requests a server logged, one a line.
ports() { awk '{ n = split($2, a, ":"); print a[n] }' "$WORK/test-server-$1.requests"; }

check "forged: status 0" test "$(cat "$WORK/forged.status")" = 0
check "forged: polled ($(requests 127.0.0.150) requests)" test "$(requests 127.0.0.150)" -ge 3
# The forged time is 100 s off. The server's own replies come behind a
# thousand forged datagrams, which a loaded machine reads slowly enough to
# put a few milliseconds on the offset (and so a step of that much): room
# of 10 ms, far from the forger's 100 s.
check "forged: no step toward the forged time" \
  awk '$1 == "KERNTIME_STEP" && ($2 > 0.01 || $2 < -0.01) { bad++ } END { exit bad > 0 }' \
  "$WORK/forged.trace"
check "forged: the clock still right" abs_below "$(report_value forged offset_final)" 0.01
check "forged: every reply taken is the server's own" \
  awk '$1 == "NTP_Filter" { n++; if ($6 > 0.01 || $6 < -0.01) bad++ } END { exit !(n > 0 && bad == 0) }' \
  "$WORK/forged.trace"

for ip in 127.0.0.150 127.0.0.151; do
  check "$ip: every request from a port of its own" \
    test "$(ports $ip | sort -u | wc -l)" = "$(requests $ip)"
done

# The replay server answers every other request only with a replay.
answered=$(grep -c ' normal$' "$WORK/test-server-127.0.0.151.requests" || true)
check "replayed: status 0" test "$(cat "$WORK/replayed.status")" = 0
check "replayed: the replays dropped, the $answered replies taken" \
  test "$(grep -c '^NTP_Packet ' "$WORK/replayed.trace")" = "$answered"
check "replayed: the clock not stepped" test "$(report_value replayed steps)" = 0

# From a packet line alone: lo is its origin less its receive time (minus the
# receive field), hi its local receive time less its transmit time (the last
# field); they are the lo and hi of the filter's line that follows.
recomputed() {
  awk '
    $1 == "NTP_Packet" { sub(/\]$/, "", $NF); lo = -$(NF - 2); hi = $NF; packet = 1; next }
    $1 == "NTP_Filter" && packet {
      n++
      if (lo - $5 > 1e-3 * (lo < 0 ? -lo : lo) + 1e-12 || $5 - lo > 1e-3 * (lo < 0 ? -lo : lo) + 1e-12) bad++
      if (hi - $7 > 1e-3 * (hi < 0 ? -hi : hi) + 1e-12 || $7 - hi > 1e-3 * (hi < 0 ? -hi : hi) + 1e-12) bad++
    }
    { packet = 0 }
    END { exit !(n > 0 && bad == 0) }' "$1"
}
for run in forged replayed; do
  check "$run: the filter's offsets recomputed from the packet lines" recomputed "$WORK/$run.trace"
done
finish
