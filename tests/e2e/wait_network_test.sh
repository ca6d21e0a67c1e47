# A keeping run started before the network is up waits for it: with no
# resolver yet, with no route yet (the loopback interface down), and with its
# server reached only 20 s after the start. Each retry of the look-up shows in
# the debug output, and the clock is stepped within 10 s of the first reply.
# A SYNC run fails at once in the first two, and a name that does not exist
# fails at once in either kind of run. Each case runs in a network and mount
# namespace of its own, with a resolver of the test's own (tiny_dns.py).
source "$(dirname "$0")/lib.sh"

RESOLVER=127.0.0.107
SERVER=127.0.0.108
NAME=ntp.wait.test

start_resolver() {
  python3 "$VELTOR_SOURCE/tests/e2e/support/tiny_dns.py" $RESOLVER "$WORK/dns.pid" "$NAME=$SERVER" \
    > "$WORK/dns.log" 2>&1 &
  SERVER_PIDS+=($!)
  local i
  for i in $(seq 100); do
    [ -s "$WORK/dns.pid" ] && return 0
    sleep 0.05
  done
  return 1
}

# ends_as OUT LABEL ARGS...: runs the client with ARGS; OUT/LABEL.result gets
# its status and the seconds it took.
ends_as() {
  local out=$1 label=$2 start status=0; shift 2
  start=$(date +%s.%N)
  "$VM" -- "$@" > "$out/$label.out" 2> "$out/$label.err" < /dev/null || status=$?
  python3 -c 'import sys; print(sys.argv[1], "%.1f" % (float(sys.argv[3]) - float(sys.argv[2])))' \
    "$status" "$start" "$(date +%s.%N)" > "$out/$label.result"
}

# keep_until_step OUT TARGET: starts a keeping run of TARGET in the background,
# its debug output, trace and report in OUT; stop_after_step OUT breaks it
# once it has stepped, or after 60 s.
keep_until_step() {
  local out=$1 target=$2 pid
  "$VM" --offset 0.5 --report "$out/keep.report" -- TRACEFILE "$out/keep.trace" "$target" \
    > "$out/keep.out" 2> "$out/keep.err" < /dev/null &
  pid=$!
  echo "$pid" > "$out/keep.pid"
}
stop_after_step() {
  local out=$1 pid i
  pid=$(cat "$out/keep.pid")
  for i in $(seq 600); do
    grep -q '^KERNTIME_STEP ' "$out/keep.trace" 2> /dev/null && break
    sleep 0.1
  done
  sleep 0.5
  kill -INT "$pid"
  wait "$pid" || true
}

# One case, inside its own namespaces: CASE OUT.
inner() {
  local case=$1 out=$2
  printf 'nameserver %s\noptions timeout:1 attempts:1\n' $RESOLVER > "$out/resolv.conf"
  mount --bind "$out/resolv.conf" /etc/resolv.conf
  case $case in
    noresolver)
      ip link set lo up
      start_chronyd $SERVER
      ends_as "$out" sync SYNC $NAME
      keep_until_step "$out" $NAME
      sleep 5
      start_resolver
      stop_after_step "$out"
      ends_as "$out" nosuch_sync SYNC nosuch.wait.test
      ends_as "$out" nosuch_keep nosuch.wait.test
      ;;
    noroute)
      ends_as "$out" sync SYNC $NAME
      keep_until_step "$out" $NAME
      sleep 5
      ip link set lo up
      start_resolver
      start_chronyd $SERVER
      stop_after_step "$out"
      ;;
    late)
      ip link set lo up
      keep_until_step "$out" $SERVER
      sleep 20
      start_chronyd $SERVER
      stop_after_step "$out"
      ;;
  esac
}

if [ "${1:-}" = inner ]; then
  inner "$2" "$3"
  exit 0
fi

unshare -n -m true 2> /dev/null || skip "no network and mount namespaces here"

for case in noresolver noroute late; do
  mkdir -p "$WORK/$case"
  unshare -n -m bash "$0" inner $case "$WORK/$case" > "$WORK/$case/inner.log" 2>&1 &
done
wait

# From the trace: the seconds from the first usable reply to the step.
reply_to_step() {
  awk '$1 == "Now" {now = $2}
       $1 == "NTP_Filter" && first == "" {first = now}
       $1 == "KERNTIME_STEP" && first != "" {printf "%.1f\n", now - first; exit}' "$1"
}
retries() { grep -c "^hostname '$NAME', port '123': .*; trying again in [0-9]* s$" "$1" || true; }

for case in noresolver noroute late; do
  out=$WORK/$case
  took=$(reply_to_step "$out/keep.trace")
  check "$case: stepped within 10 s of the first reply (${took:-never})" \
    python3 -c 'import sys; sys.exit(not (sys.argv[1] and float(sys.argv[1]) <= 10))' "$took"
  check "$case: one step" test "$(report_value "$case/keep" steps)" = 1
done
for case in noresolver noroute; do
  out=$WORK/$case
  check "$case: the look-up was tried again ($(retries "$out/keep.out") lines)" \
    test "$(retries "$out/keep.out")" -ge 3
  check "$case: the waits double from 1 s" \
    test "$(grep -o 'trying again in [0-9]* s' "$out/keep.out" | head -n 3 | paste -sd ,)" = \
    "trying again in 1 s,trying again in 2 s,trying again in 4 s"
  read -r status took < "$out/sync.result"
  check "$case: a SYNC run fails at once (status $status, $took s)" \
    python3 -c 'import sys; sys.exit(not (sys.argv[1] == "1" and float(sys.argv[2]) < 2))' "$status" "$took"
  check "$case: its failure names the look-up" \
    grep -q "^Failure: hostname '$NAME', port '123': " "$out/sync.err"
done
for kind in sync keep; do
  read -r status took < "$WORK/noresolver/nosuch_$kind.result"
  check "no such name, $kind: fails at once (status $status, $took s)" \
    python3 -c 'import sys; sys.exit(not (sys.argv[1] == "1" and float(sys.argv[2]) < 2))' "$status" "$took"
  check "no such name, $kind: not known" grep -q "^Failure: hostname 'nosuch.wait.test', port '123': hostname nor servname provided, or not known" "$WORK/noresolver/nosuch_$kind.err"
done
check "late: no look-up to retry" test "$(retries "$WORK/late/keep.out")" = 0
finish
