# The driver's own paths, on the virtual machine: listings and help that end
# before any look-up, the time zone and trace file arguments, the trace file's
# header, the break signal, SAVE, and a SYNC run that never synchronised.
source "$(dirname "$0")/lib.sh"

UNRESOLVABLE=no-such-host.invalid  # looking it up would fail the run
ZULU='Timezone set to Z (UTC+0.00) Zulu Time (Coordinated Universal Time)'
status_of() { cat "$WORK/$1.status"; }

start_test_server 127.0.0.20
start_test_server 127.0.0.21 --script leap3

# Run in the background the cases that take real time.
run_vm_broken broken 3 -- TRACEFILE "$WORK/broken.trace" SAVE 127.0.0.20 &
run_vm_broken dash 2 -- TRACEFILE - 127.0.0.20 &
run_vm unsynced -- SYNC SAVE TRACEFILE "$WORK/unsynced.trace" 127.0.0.21 &

# No servers: a message on the debug channel, status 1, no trace header.
run_vm none -- TRACEFILE "$WORK/none.trace"
check "no servers: status 1" test "$(status_of none)" = 1
check "no servers: the message" diff <(printf '%s\nNo NTP peers found\n' "$ZULU") "$WORK/none.out"
check "no servers: no trace header" test ! -s "$WORK/none.trace"
run_vm none_quiet -- QUIET
check "no servers, QUIET: nothing printed" test ! -s "$WORK/none_quiet.out"

# PARAM=? lists on the diagnostic channel and ends before any look-up. A
# run without SYNC has the keeping loop's rows; a SYNC run, which never
# keeps the clock, has not.
run_vm plist -- PARAM=? $UNRESOLVABLE
check "PARAM=?: status 1" test "$(status_of plist)" = 1
check "PARAM=?: the listing, then the stop" diff - "$WORK/plist.err" <<'LIST'
List of available parameters:
	pll_std_p_init
	pll_std_i_init
	pll_std_capture_time
	pll_std_stiffen_rate
	pll_std_p_limit
	pll_keep_window
	pll_keep_phase_time
	pll_keep_step_after
	pll_keep_sample_age
	pll_keep_rate_noise
	poll_rate
	foo
	ntp_filter_average
	ntp_filter_threshold
Failure: Stopping after parameter query.
LIST
run_vm psync -- SYNC PARAM=? $UNRESOLVABLE
check "PARAM=? with SYNC: the listing without the keeping rows" diff - "$WORK/psync.err" <<'LIST'
List of available parameters:
	pll_std_p_init
	pll_std_i_init
	pll_std_capture_time
	pll_std_stiffen_rate
	pll_std_p_limit
	poll_rate
	foo
	ntp_filter_average
	ntp_filter_threshold
Failure: Stopping after parameter query.
LIST

# A parameter's help page, before any look-up.
run_vm phelp -- PARAM poll_rate $UNRESOLVABLE
check "PARAM=poll_rate: status 1" test "$(status_of phelp)" = 1
check "PARAM=poll_rate: the help page" diff - "$WORK/phelp.err" <<'HELP'
Parameter:
	poll_rate
Minimum:
	1.600e+01
Maximum:
	4.096e+03
Default:
	6.400e+01
Description:
	

Failure: Stopping after parameter query.
HELP

# Two items separated by two commas: both are applied.
run_vm ptwo -- PARAM=ntp_filter_average=30,,pll_std_p_init=0.2
check "PARAM with ,,: both items applied" diff - "$WORK/ptwo.err" <<'TWEAK'
# Tweak(ntp_filter_average=30 -> 3.000e+01)
# Tweak(pll_std_p_init=0.2 -> 2.000e-01)
TWEAK

# TIMEZONE=? lists on the debug channel: nothing with QUIET, and it ends
# before the trace file is created.
run_vm zlist_quiet -- TIMEZONE=? QUIET
check "TIMEZONE=? QUIET: status 1, nothing printed" \
  test "$(status_of zlist_quiet)" = 1 -a ! -s "$WORK/zlist_quiet.out" -a ! -s "$WORK/zlist_quiet.err"
run_vm zlist_trace -- TIMEZONE=? TRACEFILE "$WORK/zlist.trace"
check "TIMEZONE=?: 204 zones listed" test "$(wc -l < "$WORK/zlist_trace.out")" = 204
check "TIMEZONE=? with TRACEFILE: no file created" test ! -e "$WORK/zlist.trace"
run_vm zone -- TIMEZONE=NST
check "TIMEZONE=NST: the zone line" \
  grep -qx 'Timezone set to NST (UTC-3.50) Newfoundland Standard Time' "$WORK/zone.out"

wait $(jobs -p | tail -n 3)

# A run broken by SIGINT: status 1, the trace complete, and SAVE writes nothing.
check "SIGINT: status 1" test "$(status_of broken)" = 1
check "SIGINT: trace ends with a whole line" test "$(tail -c 1 "$WORK/broken.trace" | od -An -c | tr -d ' ')" = '\n'
check "SIGINT: trace has replies" grep -q '^NTP_Filter 127.0.0.20 ' "$WORK/broken.trace"
check "SIGINT: SAVE without SYNC saved nothing" test "$(report_value broken battclock)" = none
check "SIGINT: no save message" test -z "$(grep -x 'Saved time to hardware clock' "$WORK/broken.out" || true)"

# TRACEFILE -: the trace on standard output, after the time zone line.
check "TRACEFILE -: zone line first" test "$(sed -n 1p "$WORK/dash.out")" = "$ZULU"
check "TRACEFILE -: then the header" test "$(sed -n 2p "$WORK/dash.out")" = '# VELTOR Format client 1.0'
check "TRACEFILE -: replies on standard output" grep -q '^NTP_Filter 127.0.0.20 ' "$WORK/dash.out"

# A SYNC run whose server never gave a usable reply has synchronised nothing.
check "unsynced: status 1" test "$(status_of unsynced)" = 1
check "unsynced: the failure" grep -qx 'Failure: No usable reply from any server' "$WORK/unsynced.err"
check "unsynced: nothing saved" test "$(report_value unsynced battclock)" = none
check "unsynced: leap 3 replies show only their packet line" \
  test -z "$(grep -E '^(NF|NTP_Filter|Combine) ' "$WORK/unsynced.trace" || true)"
check "unsynced: but they were traced" grep -q '^NTP_Packet 127.0.0.21 127.0.0.21 \[3 ' "$WORK/unsynced.trace"
finish
