# Three servers, of which one lies by +100 s, and ahead of every reply of the
# two honest ones an empty datagram from their own address and port, as a
# sender off the path can forge it. Were an empty datagram to end the
# exchange, only the liar would be heard, and the clock stepped by 100 s; it
# is dropped instead, the honest replies are taken, and the liar is outvoted.
source "$(dirname "$0")/lib.sh"

start_test_server 127.0.0.220 --script empty
start_test_server 127.0.0.221 --script empty
start_test_server 127.0.0.222 --offset 100
run_vm liar --offset 0.3 -- SYNC TRACEFILE "$WORK/liar.trace" 127.0.0.220 127.0.0.221 127.0.0.222

check "status 0" test "$(cat "$WORK/liar.status")" = 0
check "ends within 50 ms, not 100 s off" abs_below "$(report_value liar offset_final)" 0.05
check "stepped by less than a second, if at all" \
  grep -Eq '^Clock (stepped by [-+]0\.[0-9]+ s;|not stepped)' "$WORK/liar.out"
for honest in 127.0.0.220 127.0.0.221; do
  check "$honest: its empty datagrams dropped" \
    grep -q "^Rx peer $honest $honest got len=0$" "$WORK/liar.out"
  check "$honest: its replies taken" grep -q "^NTP_Filter $honest " "$WORK/liar.trace"
done
check "the result line counts all three" grep -q ' by 3 of 3 servers$' "$WORK/liar.out"
finish
