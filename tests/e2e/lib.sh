# Shared helpers of the end-to-end tests: build paths, a chronyd server on a
# loopback address that never touches the clock, runs of the client on the
# virtual machine, and checks. Sourced by the *_test.sh scripts.
set -euo pipefail

: "${VELTOR_SOURCE:=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}"
: "${VELTOR_BUILD:=$VELTOR_SOURCE/build/native}"
VM="$VELTOR_BUILD/veltor-vm"
TEST_SERVER="$VELTOR_SOURCE/tools/ntp_test_server.py"
WORK=$(mktemp -d "${TMPDIR:-/tmp}/veltor-e2e.XXXXXX")
SERVER_PIDS=()
FAILURES=0
PASSES=0

cleanup() {
  local pid
  for pid in "${SERVER_PIDS[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in "${SERVER_PIDS[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$WORK"
}
trap cleanup EXIT

# The run must not be able to set the host clock.
if grep -q '^CapEff:' /proc/self/status; then
  eff=$((16#$(awk '/^CapEff:/ {print $2}' /proc/self/status)))
  if (( (eff >> 25) & 1 )); then
    echo "refusing to run: this process may set the clock (run under capsh --drop=cap_sys_time)" >&2
    exit 1
  fi
fi

# The loopback addresses 127.0.0.FIRST to 127.0.0.LAST that each end-to-end
# test may name. The tests of a tree run side by side, so no two rows share an
# address; tests/e2e/addresses_test.sh checks that, and that every test names
# only the addresses of its own row. A new test takes free numbers and adds
# its row.
#   test               first last
E2E_ADDRESSES="
sync_test                2    5
filter_test             10   19
driver_test             20   21
flood_test              40   52
empty_datagram_test     60   63
trace_write_test        70   72
broken_pipe_test        75   76
early_break_test        80   82
keep_test              100  103
stop_test              104  106
wait_network_test      107  109
result_line_test       120  130
option_words_test      131  131
lies_test              140  149
forger_test            150  152
ntpsec_test            180  180
openntpd_test          181  182
plot_test              183  184
truth_test             200  201
path_test              202  204
"

# start_chronyd ADDRESS: a chronyd serving its own clock (local stratum 1) on
# ADDRESS port 123, with clock control disabled and no command port.
start_chronyd() {
  local addr=$1 dir="$WORK/chronyd-$1"
  mkdir -p "$dir"
  cat > "$dir/chrony.conf" <<CONF
bindaddress $addr
port 123
cmdport 0
local stratum 1
allow 127.0.0.0/8
pidfile $dir/chronyd.pid
CONF
  chronyd -x -d -f "$dir/chrony.conf" > "$dir/log" 2>&1 &
  SERVER_PIDS+=($!)
  wait_for_server "$addr"
}

# start_test_server ADDRESS [OPTIONS...]: the scriptable test server, ready
# once its pid file exists (a probe would use up a behaviour of its script).
start_test_server() {
  local addr=$1; shift
  local pidfile="$WORK/test-server-$addr.pid"
  python3 "$TEST_SERVER" --address "$addr" --lifetime 300 --watch-pid $$ \
    --pidfile "$pidfile" --log "$WORK/test-server-$addr.requests" "$@" \
    > "$WORK/test-server-$addr.log" 2>&1 &
  SERVER_PIDS+=($!)
  local i
  for i in $(seq 100); do
    [ -s "$pidfile" ] && return 0
    sleep 0.05
  done
  echo "test server on $addr did not start:" >&2
  cat "$WORK/test-server-$addr.log" >&2
  return 1
}

# wait_for_server ADDRESS: until something answers an NTP request there.
wait_for_server() {
  python3 - "$1" <<'PY'
import socket, struct, sys, time
addr = sys.argv[1]
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.settimeout(0.2)
req = b"\xe3" + bytes(39) + struct.pack(">II", int(time.time()) + 2208988800, 0)
for _ in range(50):
    try:
        s.sendto(req, (addr, 123))
        if len(s.recv(512)) >= 48:
            sys.exit(0)
    except OSError:
        time.sleep(0.1)
sys.exit("no NTP server answered on " + addr)
PY
}

# run_vm NAME [veltor-vm options] -- [client arguments]: runs the client on the
# virtual machine; leaves $WORK/NAME.out, .err, .status and .report.
run_vm() {
  local name=$1; shift
  set +e
  "$VM" --report "$WORK/$name.report" "$@" > "$WORK/$name.out" 2> "$WORK/$name.err" < /dev/null
  echo $? > "$WORK/$name.status"
  set -e
}

# run_vm_broken NAME SECONDS [veltor-vm options] -- ARGS: run_vm's files for a
# run that SIGINT ends after SECONDS.
run_vm_broken() {
  local name=$1 seconds=$2; shift 2
  "$VM" --report "$WORK/$name.report" "$@" > "$WORK/$name.out" 2> "$WORK/$name.err" < /dev/null &
  local pid=$!
  sleep "$seconds"
  kill -INT "$pid"
  local status=0
  wait "$pid" || status=$?
  echo "$status" > "$WORK/$name.status"
}

report_value() {  # report_value NAME KEY
  awk -v k="$2" '$1 == k {print $2}' "$WORK/$1.report"
}

pass() { PASSES=$((PASSES + 1)); echo "ok: $*"; }
fail() { FAILURES=$((FAILURES + 1)); echo "FAILED: $*"; }

# check DESCRIPTION COMMAND...: passes when the command succeeds.
check() {
  local what=$1; shift
  if "$@"; then pass "$what"; else fail "$what"; fi
}

finish() {
  echo "$PASSES passed, $FAILURES failed"
  [ "$FAILURES" -eq 0 ]
}

# skip REASON: the test cannot run on this machine; says why and passes.
skip() {
  echo "skipped: $*"
  exit 0
}

# unpack_debs ROOT PACKAGE...: Debian's packages, downloaded once into
# $VELTOR_BUILD/e2e-debs and unpacked (not installed) into ROOT, for daemons
# whose packages conflict with the chrony that is installed.
unpack_debs() {
  local root=$1; shift
  local cache="$VELTOR_BUILD/e2e-debs" p deb tmp
  mkdir -p "$cache" "$root"
  for p in "$@"; do
    deb=$(find "$cache" -maxdepth 1 -name "${p}_*.deb" | head -n 1)
    if [ -z "$deb" ]; then
      tmp=$(mktemp -d "$cache/.download.XXXXXX")
      if ! (cd "$tmp" && apt-get download "$p") > "$tmp/log" 2>&1; then
        # The package lists may be missing on a fresh machine.
        apt-get update -q > "$tmp/log" 2>&1 || true
        (cd "$tmp" && apt-get download "$p") > "$tmp/log" 2>&1 ||
          { cat "$tmp/log" >&2; rm -rf "$tmp"; return 1; }
      fi
      deb=$(find "$tmp" -maxdepth 1 -name "${p}_*.deb" | head -n 1)
      mv "$deb" "$cache/"  # whole, so a concurrent test never reads half of it
      rm -rf "$tmp"
      deb="$cache/$(basename "$deb")"
    fi
    dpkg -x "$deb" "$root"
  done
}

# build_preload NAME: tests/e2e/support/NAME.c as $WORK/NAME.so, a library to
# preload into a daemon under test.
build_preload() {
  cc -shared -fPIC -O2 -Wall -Wextra -Werror -o "$WORK/$1.so" \
    "$VELTOR_SOURCE/tests/e2e/support/$1.c" -ldl
}

# wait_for_sync ADDRESS SECONDS: until the server there answers as a
# synchronised server: leap indicator 0 and a root distance (root dispersion
# plus half the root delay) below a second. Prints the seconds it took; fails
# after SECONDS.
wait_for_sync() {
  python3 - "$1" "$2" <<'PY'
import socket, struct, sys, time
addr, limit = sys.argv[1], float(sys.argv[2])
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.settimeout(0.5)
start = time.monotonic()
while time.monotonic() - start < limit:
    req = b"\xe3" + bytes(39) + struct.pack(">II", int(time.time()) + 2208988800, 0)
    try:
        s.sendto(req, (addr, 123))
        reply = s.recv(512)
        if len(reply) >= 48:
            delay, dispersion = struct.unpack(">II", reply[4:12])  # 16.16 seconds
            if reply[0] >> 6 == 0 and dispersion + delay / 2 < 65536:
                print("%.1f" % (time.monotonic() - start))
                sys.exit(0)
    except OSError:
        pass
    time.sleep(1)
sys.exit("%s did not synchronise within %g s" % (addr, limit))
PY
}

abs_below() {  # abs_below VALUE LIMIT: |VALUE| < LIMIT
  python3 -c 'import sys; sys.exit(not abs(float(sys.argv[1])) < float(sys.argv[2]))' "$1" "$2"
}

# check_sync_runs SERVER LABEL REFID: a SYNC run with the clock 2.5 s ahead is
# stepped once and ends within 1 ms; one 0.5 ms ahead (within the step
# threshold) is not stepped; in both every reply is the server's own (leap 0,
# stratum 2, reference identifier REFID) and none is rejected.
check_sync_runs() {
  local server=$1 label=$2 refid=$3 run
  run_vm far --offset 2.5 -- SYNC TRACEFILE "$WORK/far.trace" "$server" &
  run_vm near --offset 0.0005 -- SYNC TRACEFILE "$WORK/near.trace" "$server" &
  wait $(jobs -p | tail -n 2)

  check "far: status 0" test "$(cat "$WORK/far.status")" = 0
  check "far: one step" test "$(report_value far steps)" = 1
  check "far: ends within 1 ms" abs_below "$(report_value far offset_final)" 0.001
  check "near: status 0" test "$(cat "$WORK/near.status")" = 0
  check "near: no step" test "$(report_value near steps)" = 0
  for run in far near; do
    check "$run: $label's replies accepted by the filter" grep -q "^NTP_Filter $server " "$WORK/$run.trace"
    check "$run: none rejected" test "$(grep -c '^NF ' "$WORK/$run.trace")" = 0
    check "$run: every reply is $label's, synchronised" \
      awk -v refid="$refid" '$1 == "NTP_Packet" { n++; if ($4 != "[0" || $7 != 2 || $12 != refid) bad++ }
           END { exit !(n > 0 && bad == 0) }' "$WORK/$run.trace"
  done
}
