# A SYNC run against one good server and four that answer every request with
# a kiss-o'-death: DENY and RSTR are polled once and then no more, RATE skips
# one turn, then two, and so on, and a code of no meaning is refused as any
# stratum 0 reply, polled every turn. Each reply shows in the trace as
# before, its packet line and "NF Bad stratum 0", and each of the three codes
# gives its debug line. The good server sets the clock, and the result line
# counts all five addresses, of which one answered.
source "$(dirname "$0")/lib.sh"

GOOD=127.0.0.223
start_test_server $GOOD
declare -A CODE=([127.0.0.224]=DENY [127.0.0.225]=RSTR [127.0.0.226]=RATE [127.0.0.227]=XXXX)
for a in "${!CODE[@]}"; do start_test_server "$a" --script "kiss=${CODE[$a]}"; done
run_vm kiss --offset 0.3 -- SYNC TRACEFILE "$WORK/kiss.trace" $GOOD 127.0.0.224 127.0.0.225 \
  127.0.0.226 127.0.0.227

requests() { wc -l < "$WORK/test-server-$1.requests"; }
# Every packet line of the address followed by the filter's refusal.
refused_as_stratum_0() {
  awk -v a="$1" '$1 == "NTP_Packet" && $3 == a { n++; getline; if ($0 != "NF Bad stratum 0") bad++ }
                 END { exit !(n > 0 && bad == 0) }' "$WORK/kiss.trace"
}
kiss_lines() { grep -c "^Peer {$1 $1} kiss-o'-death " "$WORK/kiss.out" || true; }

check "status 0" test "$(cat "$WORK/kiss.status")" = 0
check "one step" test "$(report_value kiss steps)" = 1
check "by the good server, of all five" grep -q ' by 1 of 5 servers$' "$WORK/kiss.out"
for a in "${!CODE[@]}"; do
  check "${CODE[$a]}: its replies refused as stratum 0 replies" refused_as_stratum_0 "$a"
done
for a in 127.0.0.224 127.0.0.225; do
  check "${CODE[$a]}: polled once ($(requests $a) requests)" test "$(requests $a)" = 1
  check "${CODE[$a]}: one debug line" grep -qx "Peer {$a $a} kiss-o'-death ${CODE[$a]}: no longer polled" "$WORK/kiss.out"
done
check "RATE: skips one turn, then two" \
  test "$(grep "^Peer {127.0.0.226 127.0.0.226} kiss-o'-death RATE: " "$WORK/kiss.out" | head -n 2 | paste -sd ,)" = \
  "Peer {127.0.0.226 127.0.0.226} kiss-o'-death RATE: skipping its next 1 turn,Peer {127.0.0.226 127.0.0.226} kiss-o'-death RATE: skipping its next 2 turns"
check "RATE: a line a reply" test "$(kiss_lines 127.0.0.226)" = "$(requests 127.0.0.226)"
check "RATE: asked less often ($(requests 127.0.0.226) requests, $(requests 127.0.0.227) for XXXX)" \
  test "$(requests 127.0.0.226)" -lt $(( $(requests 127.0.0.227) - 1 ))
check "XXXX: no debug line" test "$(kiss_lines 127.0.0.227)" = 0
check "XXXX: polled every turn, as the good one ($(requests 127.0.0.227), $(requests $GOOD))" \
  test $(( $(requests 127.0.0.227) - $(requests $GOOD) )) -ge -1
finish
