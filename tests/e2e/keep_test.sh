# Runs without SYNC keep the clock until Ctrl-C (SIGINT): a clock an hour fast
# is stepped and polled on at the spacing it had, instead of an hour later;
# a clock 200 ms off and 100 ppm fast, against three chronyd servers, is
# held close to them by the slews (left to drift after its step, it would be
# some 12 ms off at the end); and against ONE chronyd clocks 100 ppm fast,
# 100 ppm slow and 500 ppm fast learn their rate, are stepped at start-up
# only and end within 1 ms. The report is written after the break.
#
# Two minutes is what a test may take. By hand, 8 minutes against one
# chronyd, each run ended with its start-up step alone, at +11 us (+100
# ppm), -14 us (-100 ppm) and -28 us (+500 ppm), and every reply after the
# step measured less than 0.1 ms. The loop before the rate was learnt
# stepped again every few minutes at +-100 ppm.
source "$(dirname "$0")/lib.sh"

# polls_after_step NAME: the replies traced after the run's step.
polls_after_step() {
  awk '/^KERNTIME_STEP/ {stepped = 1} stepped && /^NTP_Packet/ {n++} END {print n + 0}' \
    "$WORK/$1.trace"
}

start_chronyd 127.0.0.100
start_chronyd 127.0.0.101
start_chronyd 127.0.0.102
start_chronyd 127.0.0.103

run_vm_broken hour 25 --offset 3600 -- QUIET TRACEFILE "$WORK/hour.trace" 127.0.0.103 &
run_vm_broken drift 120 --offset 0.2 --freq 100 -- QUIET \
  TRACEFILE "$WORK/drift.trace" 127.0.0.100 127.0.0.101 127.0.0.102 &
for f in 100 -100 500; do
  run_vm_broken "one$f" 120 --offset 0.2 --freq "$f" -- QUIET TRACEFILE "$WORK/one$f.trace" \
    127.0.0.101 &
done
wait $(jobs -p | tail -n 5)

check "hour: Ctrl-C ends it with status 1" test "$(cat "$WORK/hour.status")" = 1
check "hour: one step of about -3600 s" \
  test "$(grep -c '^KERNTIME_STEP -3.60' "$WORK/hour.trace")" = 1
check "hour: replies after the step (got $(polls_after_step hour))" \
  test "$(polls_after_step hour)" -ge 2
check "hour: the report written after the break, one step" \
  test "$(report_value hour steps)" = 1
check "hour: ends within 10 ms" abs_below "$(report_value hour offset_final)" 0.01

check "drift: Ctrl-C ends it with status 1" test "$(cat "$WORK/drift.status")" = 1
check "drift: started 0.2 s off" test "$(report_value drift offset_initial)" = 0.200000000
check "drift: stepped once" test "$(report_value drift steps)" = 1
check "drift: kept by corrections ($(report_value drift corrections))" \
  test "$(report_value drift corrections)" -ge 10
check "drift: tracking" grep -q '^PLL 3 ' "$WORK/drift.trace"
check "drift: ends within 1 ms (ended $(report_value drift offset_final) s off)" \
  abs_below "$(report_value drift offset_final)" 0.001

for f in 100 -100 500; do
  check "one server, $f ppm: Ctrl-C ends it with status 1" test "$(cat "$WORK/one$f.status")" = 1
  check "one server, $f ppm: the start-up step only ($(report_value "one$f" steps))" \
    test "$(report_value "one$f" steps)" = 1
  check "one server, $f ppm: ends within 1 ms (ended $(report_value "one$f" offset_final) s off)" \
    abs_below "$(report_value "one$f" offset_final)" 0.001
done
finish
