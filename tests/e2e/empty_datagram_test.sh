# Empty datagrams from three strangers at the port of the client's latest
# request, 15 a second in all, and one from the server's own address and port
# ahead of every reply: the server holds each reply 0.4 s, so every exchange
# meets several of them before the reply, yet they never fill the socket's
# queue, where the kernel would drop the reply itself. Each is dropped like
# any datagram of a wrong length, the server's own too (its sender is all an
# empty datagram has to check, and anyone can forge that), and the SYNC run
# synchronises as it would without them.
source "$(dirname "$0")/lib.sh"

FLOOD="$VELTOR_SOURCE/tests/e2e/support/flood.py"

start_test_server 127.0.0.60 --hold 0.4 --script empty
for sender in 127.0.0.61 127.0.0.62 127.0.0.63; do
  python3 "$FLOOD" --log "$WORK/test-server-127.0.0.60.requests" --from "$sender" --length 0 \
    --rate 5 --count 150 --seconds 20 --watch-pid $$ --stats "$WORK/$sender.flood" &
  SERVER_PIDS+=($!)
done
run_vm empty --offset 2.5 -- SYNC TRACEFILE "$WORK/empty.trace" 127.0.0.60

check "status 0" test "$(cat "$WORK/empty.status")" = 0
check "one step" test "$(report_value empty steps)" = 1
# Synchronised, not left near its 2.5 s: the bound is for that, not for the
# accuracy of a run on a loaded machine, which sync_test.sh checks.
check "ends within 50 ms" abs_below "$(report_value empty offset_final)" 0.05
check "the empty datagrams arrived, and were dropped" \
  grep -q '^Rx peer 127.0.0.60 127.0.0.60 got len=0$' "$WORK/empty.out"
# Every request but the last few got an empty datagram from the server ahead
# of its reply, and every one of those replies was taken.
requests=$(wc -l < "$WORK/test-server-127.0.0.60.requests")
replies=$(grep -c '^NTP_Filter 127.0.0.60 ' "$WORK/empty.trace" || true)
check "the server's replies after its empty datagrams taken ($replies of $requests)" \
  test "$replies" -ge $((requests - 1))
check "the server's replies taken" grep -q '^NTP_Filter 127.0.0.60 ' "$WORK/empty.trace"
finish
