# Servers that lie about the time, each on its own address: zero timestamps
# and a root distance above 3 s are dropped by the filter (the run finds no
# usable reply); a time the clock cannot hold (before 1978, or one that reads
# 2106 or later) ends the run before the clock or the battery clock changes;
# a reply behind 100 junk datagrams is still taken; and a break during a name
# look-up that gets no answer ends the run as a break does.
source "$(dirname "$0")/lib.sh"

utc_offset_to() {  # utc_offset_to DATE: seconds from now to DATE (UTC)
  echo $(( $(date -u -d "$1" +%s) - $(date -u +%s) ))
}

start_test_server 127.0.0.140 --script zerorx,zerotx,zerorx+zerotx+zeroref --after-script repeat
start_test_server 127.0.0.141 --script rootdelay=65535.99+rootdisp=65535.99
start_test_server 127.0.0.142 --script rootdelay=2+rootdisp=2.0001
start_test_server 127.0.0.143 --stratum 1 --script rootdelay=0.2+rootdisp=2.89
start_test_server 127.0.0.144 --offset "$(utc_offset_to '1977-12-31 23:00:00')"
start_test_server 127.0.0.145 --offset "$(utc_offset_to '1977-12-31 23:00:00')"
start_test_server 127.0.0.146 --offset "$(utc_offset_to '2107-06-01 00:00:00')"
start_test_server 127.0.0.147 --offset "$(utc_offset_to '2107-06-01 00:00:00')"
start_test_server 127.0.0.148 --script junk=100

run_vm zero --offset 2.5 -- SYNC TRACEFILE "$WORK/zero.trace" 127.0.0.140 &
run_vm unsynced --offset 2.5 -- SYNC TRACEFILE "$WORK/unsynced.trace" 127.0.0.141 &
run_vm far --offset 2.5 -- SYNC TRACEFILE "$WORK/far.trace" 127.0.0.142 &
run_vm near --offset 2.5 -- SYNC TRACEFILE "$WORK/near.trace" 127.0.0.143 &
run_vm pre1978 --offset 2.5 -- SYNC TRACEFILE "$WORK/pre1978.trace" 127.0.0.144 &
run_vm pre1978_save --offset 2.5 -- SYNC SAVE 127.0.0.145 &
run_vm post2106 --offset 2.5 -- SYNC TRACEFILE "$WORK/post2106.trace" 127.0.0.146 &
run_vm post2106_save --offset 2.5 -- SYNC SAVE 127.0.0.147 &
run_vm junk --offset 2.5 -- SYNC TRACEFILE "$WORK/junk.trace" 127.0.0.148 &
wait $(jobs -p | tail -n 9)

unstepped() {  # unstepped NAME: no step, the clock where it started, nothing saved
  check "$1: status 1" test "$(cat "$WORK/$1.status")" = 1
  check "$1: the clock not stepped" test "$(report_value "$1" steps)" = 0
  check "$1: the clock where it started" \
    test "$(report_value "$1" offset_final)" = "$(report_value "$1" offset_initial)"
  check "$1: the battery clock untouched" test "$(report_value "$1" battclock)" = none
}
no_usable_reply() {
  check "$1: no usable reply" diff <(echo "Failure: No usable reply from any server") "$WORK/$1.err"
}
# The NF lines of a trace, in order, without repeats.
nf_lines() { grep '^NF ' "$WORK/$1.trace" | awk '!seen[$0]++'; }

# Zero timestamps: each reply dropped with what was zero.
unstepped zero
no_usable_reply zero
check "zero: every reply dropped with its reason" \
  diff <(printf '%s\n' "NF zero time rx" "NF zero time tx" "NF zero time rx tx") <(nf_lines zero)
check "zero: no reply reached the filter's statistics" \
  test -z "$(grep '^NTP_Filter ' "$WORK/zero.trace" || true)"

# Root distance: an unsynchronised server and one just over 3 s are dropped;
# a stratum-1 server just under 3 s is stepped to.
for run in unsynced far; do unstepped $run; no_usable_reply $run; done
check "unsynced: dropped for its root distance" \
  diff <(echo "NF root distance 9.830e+04") <(nf_lines unsynced)
check "far: dropped for its root distance" diff <(echo "NF root distance 3.000e+00") <(nf_lines far)
check "near: status 0" test "$(cat "$WORK/near.status")" = 0
check "near: stepped once" test "$(report_value near steps)" = 1
check "near: no reply dropped" test -z "$(nf_lines near)"

# Times the clock cannot hold: refused before anything changes.
refused() {  # refused NAME TIME_PATTERN
  unstepped "$1"
  check "$1: says why, with the server's time" grep -qxE \
    "Failure: Could not set the system clock: the server's time $2 UTC is outside what it can hold" \
    "$WORK/$1.err"
  check "$1: nothing else on standard error" test "$(wc -l < "$WORK/$1.err")" = 1
}
refused pre1978 '1977-12-31 23:0[0-9]:[0-9]{2}'
refused pre1978_save '1977-12-31 23:0[0-9]:[0-9]{2}'
# 2107 and 1971 are one time on the wire; from 2026 it is 1971.
refused post2106 '1971-04-2[0-9] [0-9]{2}:[0-9]{2}:[0-9]{2}'
refused post2106_save '1971-04-2[0-9] [0-9]{2}:[0-9]{2}:[0-9]{2}'
for run in pre1978 post2106; do
  check "$run: no KERNTIME_STEP traced" test -z "$(grep '^KERNTIME_STEP' "$WORK/$run.trace" || true)"
done

# A hundred junk datagrams ahead of every reply: each exchange reads them all
# (75 of them counted as drops, the 48-byte ones from another port silently)
# and takes the reply behind them.
requests=$(grep -c . "$WORK/test-server-127.0.0.148.requests")
check "junk: status 0" test "$(cat "$WORK/junk.status")" = 0
check "junk: stepped once" test "$(report_value junk steps)" = 1
check "junk: every one of $requests requests got its reply" \
  test "$(grep -c '^NTP_Packet ' "$WORK/junk.trace")" = "$requests"
check "junk: each exchange read all the junk first" \
  test "$(grep -cx 'Rx peer 127.0.0.148 127.0.0.148 dropped 70 more' "$WORK/junk.out")" = "$requests"

# A break during a name look-up that no name server answers: the resolver of
# a mount namespace of its own asks 127.0.0.149, which never answers.
python3 - "$WORK/dns.pid" "$WORK/dns.log" <<'PY' &
import os, signal, socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.149", 53))
with open(sys.argv[1] + ".tmp", "w") as f:
    f.write("%d\n" % os.getpid())
os.rename(sys.argv[1] + ".tmp", sys.argv[1])
signal.alarm(120)
with open(sys.argv[2], "a", buffering=1) as log:
    while True:
        log.write("%d bytes\n" % len(s.recvfrom(2048)[0]))  # and never answer
PY
SERVER_PIDS+=($!)
for i in $(seq 100); do [ -s "$WORK/dns.pid" ] && break; sleep 0.05; done
printf 'nameserver 127.0.0.149\noptions timeout:3 attempts:1\n' > "$WORK/resolv.conf"
if unshare -m true 2> /dev/null; then
  unshare -m --propagation private -- sh -c 'mount --bind "$1" /etc/resolv.conf && shift && exec "$@"' \
    - "$WORK/resolv.conf" "$VM" --report "$WORK/lookup.report" -- SYNC silent.veltor.test \
    > "$WORK/lookup.out" 2> "$WORK/lookup.err" < /dev/null &
  pid=$!
  sleep 1
  kill -INT "$pid"
  set +e
  wait "$pid"
  echo $? > "$WORK/lookup.status"
  set -e
  check "lookup: the break ends the run with status 1" test "$(cat "$WORK/lookup.status")" = 1
  check "lookup: no failure report" test ! -s "$WORK/lookup.err"
  check "lookup: the break came while the name server was asked" test -s "$WORK/dns.log"
else
  echo "skipped: the break during a look-up (no mount namespace here)"
fi
finish
