# A keeping run whose names change their answers while it runs, with a
# resolver of the test's own (tiny_dns.py, which reads its answers from a file
# at every question) in a network and mount namespace of the test's own.
#
# moving.test first gives 127.0.0.229, which never answers, and then
# 127.0.0.230: after 8 silent turns the name is looked up again, the silent
# address is polled no more and the new one is. deny.test first gives
# 127.0.0.232, which answers with a DENY, and then that and 127.0.0.233: the
# DENY has the name looked up at once, the refused address is not taken
# again, the new one joins and sets the clock. (Its first usable reply
# starts the quick start-up polls again, which also makes the silent turns
# of moving.test come soon.)
source "$(dirname "$0")/lib.sh"

RESOLVER=127.0.0.228
SILENT=127.0.0.229
NEW=127.0.0.230
DENIER=127.0.0.232
JOINER=127.0.0.233

inner() {
  local out=$1 pid i
  printf 'nameserver %s\noptions timeout:1 attempts:1\n' $RESOLVER > "$out/resolv.conf"
  mount --bind "$out/resolv.conf" /etc/resolv.conf
  ip link set lo up
  printf 'moving.test=%s\ndeny.test=%s\n' $SILENT $DENIER > "$out/names"
  python3 "$VELTOR_SOURCE/tests/e2e/support/tiny_dns.py" $RESOLVER "$out/dns.pid" "@$out/names" \
    > "$out/dns.log" 2>&1 &
  SERVER_PIDS+=($!)
  for i in $(seq 100); do [ -s "$out/dns.pid" ] && break; sleep 0.05; done
  start_test_server $SILENT --script noreply
  start_test_server $NEW
  start_test_server $DENIER --script noreply*3,kiss=DENY
  start_test_server $JOINER

  "$VM" --offset 0.5 --report "$out/keep.report" -- TRACEFILE "$out/keep.trace" \
    moving.test deny.test > "$out/keep.out" 2> "$out/keep.err" < /dev/null &
  pid=$!
  # The start's look-ups done, the names change their answers.
  for i in $(seq 100); do grep -q '^# Found ' "$out/keep.trace" 2> /dev/null && break; sleep 0.05; done
  printf 'moving.test=%s\ndeny.test=%s,%s\n' $NEW $DENIER $JOINER > "$out/names.tmp"
  mv "$out/names.tmp" "$out/names"
  # Until the new address of moving.test has answered twice, or 150 s.
  for i in $(seq 1500); do
    [ "$(grep -c "^NTP_Filter moving.test $NEW " "$out/keep.trace" || true)" -ge 2 ] && break
    sleep 0.1
  done
  kill -INT "$pid"
  local status=0
  wait "$pid" || status=$?
  echo "$status" > "$out/keep.status"
  for a in $SILENT $NEW $DENIER $JOINER; do cp "$WORK/test-server-$a.requests" "$out/"; done
}

if [ "${1:-}" = inner ]; then
  WORK=$2/work
  mkdir -p "$WORK"
  inner "$2"
  exit 0
fi

unshare -n -m true 2> /dev/null || skip "no network and mount namespaces here"
unshare -n -m bash "$0" inner "$WORK" > "$WORK/inner.log" 2>&1
# KEEP_OUT=DIR keeps the run's files there, for a look by hand.
[ -n "${KEEP_OUT:-}" ] && cp -r "$WORK" "$KEEP_OUT"

OUT=$WORK
requests() { wc -l < "$OUT/test-server-$1.requests"; }

check "ended by the break (status $(cat "$OUT/keep.status"))" test "$(cat "$OUT/keep.status")" = 1
check "DENY: one debug line" \
  grep -qx "Peer {deny.test $DENIER} kiss-o'-death DENY: no longer polled" "$OUT/keep.out"
check "deny.test looked up at once, the new address added" \
  grep -qx "hostname 'deny.test' looked up again: 0 dropped, 1 added" "$OUT/keep.out"
check "the refused address asked no more ($(requests $DENIER) requests)" test "$(requests $DENIER)" = 4
check "the added address sets the clock" test "$(report_value keep steps)" = 1
check "moving.test looked up again, its address replaced" \
  grep -qx "hostname 'moving.test' looked up again: 1 dropped, 1 added" "$OUT/keep.out"
check "the silent address polled 8 times, then no more ($(requests $SILENT))" test "$(requests $SILENT)" = 8
check "the new address polled and its replies taken" grep -q "^NTP_Filter moving.test $NEW " "$OUT/keep.trace"
silent_last=$(awk '{t = $1} END {print t}' "$OUT/test-server-$SILENT.requests")
new_first=$(awk 'NR == 1 {print $1}' "$OUT/test-server-$NEW.requests")
check "the new address asked after the silent one's last turn" \
  python3 -c 'import sys; sys.exit(not float(sys.argv[1]) < float(sys.argv[2]))' "$silent_last" "$new_first"
check "no failed look-up" test -z "$(grep "its addresses kept" "$OUT/keep.out" || true)"
check "the trace's records keep their formats" \
  test -z "$(grep -v -E '^(#|Now |NTP_Packet |NTP_Filter |NF |Combine |PLL |KERNPLL |KERNTIME_STEP |ParamReport|Param )' "$OUT/keep.trace" | head -n 3)"
finish
