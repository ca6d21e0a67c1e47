# A flood of 49-byte datagrams from three senders that follow the client to the
# port of its latest request, into exchanges the servers hold open: a SYNC
# run still ends within its usual length plus one exchange limit, the debug
# output shows only the first few dropped datagrams of an exchange, and a
# break (SIGINT, SIGTERM) in the middle of the flood ends the run at once,
# SIGINT with status 1 and SIGTERM by that signal (status 143 to the shell).
# Prints the figures it measured.
source "$(dirname "$0")/lib.sh"

FLOOD="$VELTOR_SOURCE/tests/e2e/support/flood.py"
EXCHANGE_LIMIT=0.8

seconds_now() { date +%s.%N; }
elapsed() {  # elapsed FROM TO: seconds, two decimals
  python3 -c 'import sys; print("%.2f" % (float(sys.argv[2]) - float(sys.argv[1])))' "$1" "$2"
}
below() {  # below A B: A < B
  python3 -c 'import sys; sys.exit(not float(sys.argv[1]) < float(sys.argv[2]))' "$1" "$2"
}

# flood SERVER SENDERS SECONDS STATS: floods the client whose requests the
# test server at SERVER logs, one flooder for each of the comma-separated
# SENDERS; their counts go to STATS.N.
flood() {
  local server=$1 seconds=$3 stats=$4 sender n=0
  for sender in ${2//,/ }; do
    n=$((n + 1))
    python3 "$FLOOD" --log "$WORK/test-server-$server.requests" --from "$sender" --length 49 \
      --count 20000000 --seconds "$seconds" --watch-pid $$ --stats "$stats.$n" &
    SERVER_PIDS+=($!)
    FLOODS+=($!)
  done
}
sent() { cat "$1".* | awk '$1 == "sent" { n += $2 } END { print n + 0 }'; }
FLOODS=()
# The floods' own bound (seconds); they are stopped when their runs end.
: "${FLOOD_SECONDS:=30}"
stop_floods() {
  local pid
  for pid in "${FLOODS[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${FLOODS[@]}"; do wait "$pid" 2>/dev/null || true; done
  FLOODS=()
}

# timed_run NAME ARGS...: run_vm, with the run's length in $WORK/NAME.seconds.
timed_run() {
  local name=$1 t0; shift
  t0=$(seconds_now)
  run_vm "$name" -- "$@"
  elapsed "$t0" "$(seconds_now)" > "$WORK/$name.seconds"
}

# broken_run NAME SIGNAL SERVER: a run without SYNC under a flood, broken by
# SIGNAL in the middle of an exchange; the break's latency in $WORK/NAME.latency.
broken_run() {
  local name=$1 sig=$2 server=$3 pid t0
  "$VM" --report "$WORK/$name.report" -- TRACEFILE "$WORK/$name.trace" "$server" \
    > "$WORK/$name.out" 2> "$WORK/$name.err" < /dev/null &
  pid=$!
  sleep 3.4  # in the middle of the third exchange (at 3 s, for up to 0.8 s)
  t0=$(seconds_now)
  kill "-$sig" "$pid"
  set +e
  wait "$pid"
  echo $? > "$WORK/$name.status"
  set -e
  elapsed "$t0" "$(seconds_now)" > "$WORK/$name.latency"
}

# Every request leaves from a new socket, so the flood reaches an exchange
# only once it has found the port: the servers hold their replies, the
# usual run's as the flooded run's, and those of the broken runs past the
# moment of the break.
start_test_server 127.0.0.40 --hold 0.1
start_test_server 127.0.0.44 --hold 0.1
start_test_server 127.0.0.45 --hold 0.7
start_test_server 127.0.0.46 --hold 0.7

# The usual run and the flooded one side by side, each with its own server.
flood 127.0.0.40 127.0.0.41,127.0.0.42,127.0.0.43 "$FLOOD_SECONDS" "$WORK/sync.flood"
timed_run quiet SYNC 127.0.0.44 &
quiet=$!
timed_run sync SYNC 127.0.0.40
wait "$quiet"
stop_floods

flood 127.0.0.45 127.0.0.47,127.0.0.48,127.0.0.49 "$FLOOD_SECONDS" "$WORK/int.flood"
broken_run int INT 127.0.0.45
stop_floods
flood 127.0.0.46 127.0.0.50,127.0.0.51,127.0.0.52 "$FLOOD_SECONDS" "$WORK/term.flood"
broken_run term TERM 127.0.0.46
stop_floods

usual=$(cat "$WORK/quiet.seconds")
flooded=$(cat "$WORK/sync.seconds")
echo "figures: usual SYNC run ${usual} s," \
     "flooded ${flooded} s ($(sent "$WORK/sync.flood") datagrams);" \
     "debug output $(wc -c < "$WORK/sync.out") bytes;" \
     "break latency SIGINT $(cat "$WORK/int.latency") s, SIGTERM $(cat "$WORK/term.latency") s"

check "usual run: status 0" test "$(cat "$WORK/quiet.status")" = 0
check "flooded SYNC run: within the usual length plus one exchange limit" \
  below "$flooded" "$(python3 -c "print($usual + $EXCHANGE_LIMIT + 0.3)")"
check "flooded SYNC run: the flood was on" \
  test "$(sent "$WORK/sync.flood")" -gt 100000
exchanges=$(grep -c 'dropped' "$WORK/sync.out" || true)
check "flooded SYNC run: a count of the datagrams not shown, once per exchange" \
  test "$exchanges" -ge 1
check "flooded SYNC run: only the first few dropped datagrams shown one by one" \
  awk '/got len=49$/ { n++ } END { exit !(n <= 5 * '"$exchanges"') }' "$WORK/sync.out"
for run in int:1 term:143; do
  want=${run#*:} run=${run%%:*}
  check "$run: status $want" test "$(cat "$WORK/$run.status")" = "$want"
  check "$run: ends within a second of the break" below "$(cat "$WORK/$run.latency")" 1.0
  check "$run: trace ends with a whole line" \
    test "$(tail -c 1 "$WORK/$run.trace" | od -An -c | tr -d ' ')" = '\n'
  check "$run: the report written" grep -q '^steps ' "$WORK/$run.report"
done
finish
