# A trace that cannot be written ends the run through the failure report,
# status 1, as one that cannot be opened does: on a device that is always full,
# and on a small file system that fills up in the middle of the run (a tmpfs
# of one page, mounted in a mount namespace of the test's own).
source "$(dirname "$0")/lib.sh"

NO_SPACE=$'Failure: Could not write trace file\nerrno = 28 (No space left on device)'

start_test_server 127.0.0.70
start_test_server 127.0.0.71
start_test_server 127.0.0.72

run_vm devfull -- SYNC TRACEFILE /dev/full 127.0.0.70
check "/dev/full: status 1" test "$(cat "$WORK/devfull.status")" = 1
check "/dev/full: the failure and its reason" test "$(cat "$WORK/devfull.err")" = "$NO_SPACE"
check "/dev/full: the machine's report written at the exit" grep -q '^steps 0$' "$WORK/devfull.report"

# Three servers write more than the page's 4096 bytes of trace in a SYNC run.
mkdir "$WORK/small"
if ! unshare -m sh -c 'mount -t tmpfs -o size=4k tmpfs "$1"' - "$WORK/small" 2> /dev/null; then
  echo "skipped: the full file system (no mount namespace with a file system of its own here)"
  finish
  exit
fi
export -f run_vm
export VM WORK
unshare -m bash -c 'mount -t tmpfs -o size=4k tmpfs "$WORK/small" &&
  run_vm small -- SYNC TRACEFILE "$WORK/small/trace" 127.0.0.70 127.0.0.71 127.0.0.72 &&
  wc -c < "$WORK/small/trace" > "$WORK/small.size"'
check "full file system: status 1" test "$(cat "$WORK/small.status")" = 1
check "full file system: the failure and its reason" test "$(cat "$WORK/small.err")" = "$NO_SPACE"
check "full file system: the trace filled it" test "$(cat "$WORK/small.size")" = 4096
finish
