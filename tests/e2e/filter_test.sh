# Replies a client must survive, from the scriptable test server: every
# rejection of the packet filter shows its trace line, and stale, wrong-origin,
# other-port and wrong-length replies are dropped without ending the run.
source "$(dirname "$0")/lib.sh"

# Run "rejects": one server per kind of rejection, each with a short script
# (a peer is polled three or four times in a ten-second run). None of them
# ever gives a usable reply (stratum 15 carries no trust).
start_test_server 127.0.0.10 --script leap3
start_test_server 127.0.0.11 --script version=2,version=5,mode=5
start_test_server 127.0.0.12 --script stratum=0,stratum=16,stratum=15
start_test_server 127.0.0.13 --script txbeforerx,refafter,refold
# Run "drops": misdelivered replies, and one good server, which stamps its
# receive and transmit times from one reading of its clock.
start_test_server 127.0.0.14 --script badorigin
start_test_server 127.0.0.15 --script otherport
start_test_server 127.0.0.16 --script len=68
start_test_server 127.0.0.17 --script len=120
start_test_server 127.0.0.18 --script stale=2
start_test_server 127.0.0.19 --script txeqrx

run_vm rejects -- SYNC TRACEFILE "$WORK/rejects.trace" \
  127.0.0.10 127.0.0.11 127.0.0.12 127.0.0.13 &
run_vm drops -- SYNC TRACEFILE "$WORK/drops.trace" \
  127.0.0.14 127.0.0.15 127.0.0.16 127.0.0.17 127.0.0.18 127.0.0.19 &
wait $(jobs -p | tail -n 2)

R="$WORK/rejects.trace"
# The line that follows the packet line of a peer's reply number N (1-based).
after_reply() {  # after_reply TRACE IP N
  awk -v ip="$2" -v n="$3" '
    found { print; exit }
    $1 == "NTP_Packet" && $3 == ip && ++seen == n { found = 1 }' "$1"
}
expect_after() {  # expect_after IP N LINE
  local got
  got=$(after_reply "$R" "$1" "$2")
  if [ "$got" = "$3" ]; then pass "$1 reply $2: $3"; else fail "$1 reply $2: wanted '$3', got '$got'"; fi
}

check "leap 3: packet lines traced" grep -q '^NTP_Packet 127.0.0.10 127.0.0.10 \[3 ' "$R"
check "leap 3: nothing else for that peer" \
  test -z "$(grep -E '^(NF|NTP_Filter|Combine) 127.0.0.10 ' "$R" || true)"
expect_after 127.0.0.11 1 "NF Bad version 2"
expect_after 127.0.0.11 2 "NF Bad version 5"
expect_after 127.0.0.11 3 "NF Bad mode 5"
expect_after 127.0.0.12 1 "NF Bad stratum 0"
expect_after 127.0.0.12 2 "NF Bad stratum 16"
check "stratum 15 is accepted and delivered" \
  grep -q '^NTP_Filter 127.0.0.12 127.0.0.12 ' "$R"
expect_after 127.0.0.13 1 "NF rx after tx -1.000e-03"
expect_after 127.0.0.13 2 "NF ref after tx -1.000e+00"
expect_after 127.0.0.13 3 "NF ancient ref 4.000e+03"
check "rejects: no usable reply, so the run failed" \
  grep -qx 'Failure: No usable reply from any server' "$WORK/rejects.err"

D="$WORK/drops.trace"
requests() { grep -c . "$WORK/test-server-$1.requests"; }
check "drops: status 0" test "$(cat "$WORK/drops.status")" = 0
for ip in 127.0.0.14 127.0.0.15 127.0.0.16 127.0.0.17; do
  check "$ip: polled ($(requests $ip) requests) but no reply accepted" \
    test "$(requests $ip)" -ge 2 -a -z "$(grep "^NTP_Packet $ip " "$D" || true)"
done
check "other port: dropped silently" test -z "$(grep 'Rx peer 127.0.0.15 ' "$WORK/drops.out" || true)"
check "68 bytes: reported" grep -q 'Rx peer 127.0.0.16 127.0.0.16 got len=68$' "$WORK/drops.out"
check "120 bytes: reported and dropped" grep -q 'Rx peer 127.0.0.17 127.0.0.17 got len=100$' "$WORK/drops.out"
check "stale replies dropped, the right one taken" grep -q '^NTP_Filter 127.0.0.18 ' "$D"
check "the good server synchronised the clock" grep -q '^NTP_Filter 127.0.0.19 ' "$D"
check "receive = transmit: every reply of the good server used" \
  awk '$1 == "NTP_Packet" && $3 == "127.0.0.19" {n++; getline; if ($1 == "NTP_Filter") used++}
       END {exit !(n > 0 && used == n)}' "$D"
check "receive = transmit: its offset reached the loop" grep -q '^PLL ' "$D"
finish
