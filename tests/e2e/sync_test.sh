# SYNC runs of the client, on the virtual machine, against real NTP servers
# (chronyd serving its own clock on loopback addresses, never controlling it).
source "$(dirname "$0")/lib.sh"

EPOCH_1978=$(date -u -d 1978-01-01 +%s)  # seconds from 1970 to 1978


start_chronyd 127.0.0.2
start_chronyd 127.0.0.3
start_chronyd 127.0.0.4
start_test_server 127.0.0.5

# A clock 2.5 s ahead is stepped once and ends within 1 ms; SAVE writes the
# corrected time to the battery clock.
run_vm far --offset 2.5 -- SYNC SAVE TRACEFILE "$WORK/far.trace" 127.0.0.2 &
# A clock 0.5 ms ahead is within the step threshold: no step.
run_vm near --offset 0.0005 -- SYNC 127.0.0.3 &
# Several servers at once are all polled in turn.
run_vm several -- SYNC TRACEFILE "$WORK/several.trace" 127.0.0.2 127.0.0.3 127.0.0.4 127.0.0.5 &
wait $(jobs -p | tail -n 3)
now_1978=$(( $(date +%s) - EPOCH_1978 ))

check "far: status 0" test "$(cat "$WORK/far.status")" = 0
check "far: one step" test "$(report_value far steps)" = 1
check "far: ends within 1 ms" abs_below "$(report_value far offset_final)" 0.001
check "far: started 2.5 s off" test "$(report_value far offset_initial)" = 2.500000000
check "far: one KERNTIME_STEP of about -2.5 s" \
  test "$(grep -c '^KERNTIME_STEP -2.50' "$WORK/far.trace")" = 1
check "far: says it saved" grep -qx 'Saved time to hardware clock' "$WORK/far.out"
battclock=$(report_value far battclock)
check "far: battery clock holds the corrected UTC seconds" \
  test $(( now_1978 - battclock )) -ge 0 -a $(( now_1978 - battclock )) -le 2

check "near: status 0" test "$(cat "$WORK/near.status")" = 0
check "near: no step" test "$(report_value near steps)" = 0
check "near: nothing saved without SAVE" test "$(report_value near battclock)" = none

check "several: status 0" test "$(cat "$WORK/several.status")" = 0
check "several: four peers found" grep -qx '# Found 4 peers' "$WORK/several.trace"
for ip in 127.0.0.2 127.0.0.3 127.0.0.4 127.0.0.5; do
  check "several: $ip polled and its replies filtered" \
    grep -q "^NTP_Filter $ip $ip " "$WORK/several.trace"
done

# The trace starts with the two header lines and the nine parameter lines.
head -n 2 "$WORK/far.trace" > "$WORK/far.head"
check "trace header" diff - "$WORK/far.head" <<'HEAD'
# VELTOR Format client 1.0
# Found 1 peers
HEAD
check "nine parameter lines after the header" \
  test "$(sed -n '3,11p' "$WORK/far.trace" | grep -c '^# param ')" = 9
check "then the first job" grep -q '^Now .* NTP_PeerSet Poll$' <(sed -n 12p "$WORK/far.trace")
finish
