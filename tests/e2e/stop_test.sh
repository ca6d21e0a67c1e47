# A keeping run stopped by a service manager (SIGTERM) or a hang-up (SIGHUP)
# goes through the exit path a break takes, the trace closed whole and the
# report written, and then ends by that signal, so that the manager records a
# stop and not a failure. Ctrl-C (SIGINT) still ends it with status 1.
source "$(dirname "$0")/lib.sh"

start_chronyd 127.0.0.104

# stopped NAME SIGNAL: a keeping run given SIGNAL once it has stepped the clock;
# leaves the status as the shell sees it ("TERM", "HUP" or a number).
stopped() {
  local name=$1 sig=$2 pid i status=0
  "$VM" --report "$WORK/$name.report" --offset 0.05 -- TRACEFILE "$WORK/$name.trace" 127.0.0.104 \
    > "$WORK/$name.out" 2> "$WORK/$name.err" < /dev/null &
  pid=$!
  for i in $(seq 200); do
    grep -q '^KERNTIME_STEP ' "$WORK/$name.trace" 2> /dev/null && break
    sleep 0.1
  done
  kill "-$sig" "$pid"
  wait "$pid" || status=$?
  if [ "$status" -gt 128 ]; then status=$(kill -l "$status"); fi
  echo "$status" > "$WORK/$name.status"
}

stopped term TERM &
stopped hup HUP &
stopped int INT &
wait $(jobs -p | tail -n 3)

for run in term:TERM hup:HUP int:1; do
  name=${run%%:*} want=${run#*:}
  check "$name: ends with $want (got $(cat "$WORK/$name.status"))" \
    test "$(cat "$WORK/$name.status")" = "$want"
  check "$name: the report written" test "$(report_value "$name" steps)" = 1
  check "$name: the trace holds the header and the replies" \
    grep -q '^NTP_Filter 127.0.0.104 ' "$WORK/$name.trace"
  check "$name: the trace ends with a whole line" test "$(tail -c 1 "$WORK/$name.trace" | od -An -c | tr -d ' ')" = '\n'
  check "$name: nothing on standard error" test ! -s "$WORK/$name.err"
done
finish
