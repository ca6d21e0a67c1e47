# Standard output into a pipe whose reader is gone (as after `| head -c1`): with the
# trace on it, the run ends as for any trace that cannot be written (status 1,
# the failure and its reason); with only the debug output on it, the run goes
# on without that output and ends as it would have. Either way the process is
# not killed by the broken pipe, and the machine's report is written.
source "$(dirname "$0")/lib.sh"

BROKEN=$'Failure: Could not write trace file\nerrno = 32 (Broken pipe)'

# piped NAME [veltor-vm options] -- ARGS: run_vm with standard output into a
# pipe whose reading end is closed before the run starts, so that the first
# write already finds it broken; a death by a signal is status 128 + signal.
piped() {
  local name=$1; shift
  python3 - "$VM" --report "$WORK/$name.report" "$@" 2> "$WORK/$name.err" \
    > "$WORK/$name.status" <<'PY'
import os, subprocess, sys
reader, writer = os.pipe()
os.close(reader)
# The run gets SIGPIPE's default action back, as from a shell.
status = subprocess.call(sys.argv[1:], stdin=subprocess.DEVNULL, stdout=writer)
print(128 - status if status < 0 else status)
PY
}

start_test_server 127.0.0.75
start_test_server 127.0.0.76

piped trace -- SYNC TRACEFILE=- 127.0.0.75 &
trace=$!
piped debug --offset 2.5 -- SYNC TRACEFILE "$WORK/debug.trace" 127.0.0.76
wait "$trace"

check "trace on the pipe: status 1" test "$(cat "$WORK/trace.status")" = 1
check "trace on the pipe: the failure and its reason" test "$(cat "$WORK/trace.err")" = "$BROKEN"
check "trace on the pipe: the report written" grep -q '^steps 0$' "$WORK/trace.report"

check "debug on the pipe: status 0" test "$(cat "$WORK/debug.status")" = 0
check "debug on the pipe: nothing on standard error" test ! -s "$WORK/debug.err"
check "debug on the pipe: one step" test "$(report_value debug steps)" = 1
check "debug on the pipe: the trace is whole" grep -q '^KERNTIME_STEP ' "$WORK/debug.trace"
finish
