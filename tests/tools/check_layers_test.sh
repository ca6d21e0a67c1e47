# tools/check-layers finds an include that reaches a layer above its file's,
# in a folder or a subfolder of a layer (a subsystem that includes either
# program, the client that includes the simulator), and one of the stand-in's
# headers (or the mapping's) from a file that also builds for AROS; it lets
# every include that goes down or stays level, and the stand-in's own, pass.
# Each case is one file in a fresh small tree.
set -euo pipefail
CHECK="$(cd "$(dirname "$0")/../.." && pwd)/tools/check-layers"
WORK=$(mktemp -d "${TMPDIR:-/tmp}/veltor-layers.XXXXXX")
trap 'rm -rf "$WORK"' EXIT

failures=0
# expect STATUS FILE HEADER [REFUSAL]: a tree whose one file FILE includes
# HEADER on its second line; a refusal names that line and nothing else, with
# REFUSAL (by default "from a layer above") as its reason.
expect() {
  local status=$1 file=$2 header=$3 reason=${4:-from a layer above} tree got=0 want=""
  tree=$(mktemp -d "$WORK/tree.XXXXXX")
  mkdir -p "$tree/$(dirname "$file")"
  printf '#include <cstdint>\n#include "%s"\n' "$header" > "$tree/$file"
  python3 "$CHECK" "$tree" > "$tree.out" 2>&1 || got=$?
  [[ $status == 1 ]] && want="$file:2: includes $header, $reason"
  if [[ $got != "$status" || "$(cat "$tree.out")" != "$want" ]]; then
    echo "FAIL: $file including $header: status $got, not $status"; cat "$tree.out"
    failures=$((failures + 1))
  fi
}
STAND_IN="which is not in the AROS interface"

expect 1 time/time_amiga.cpp driver/main_amiga.h
expect 0 time/todo.h driver/tailq.h
expect 0 ntp/ntp_peer.cpp driver/mem.h
expect 1 aros/standin/startup.cpp driver/main_amiga.h
expect 1 aros/standin/vm/entry.cpp diag/ocx_stdio.h
expect 0 aros/standin/sim/sim_net.cpp aros/bsdsocket.h
expect 1 diag/param.cpp time/tz.h
expect 1 net/udp.cpp ntp/ntp_peer.h
expect 0 discipline/ntp_filter.cpp ntp/ntp_packet.h
expect 1 driver/mem.cpp time/todo.h
expect 0 driver/mem.cpp aros/exec.h
expect 1 ntp/ntp_tools.h tests/support/files.h
# The two programs on top: no subsystem includes either, the client does not
# include the simulator, and the simulator runs the client's driver.
expect 1 ntp/ntp_peerset.cpp sim/sim_course.h
expect 1 discipline/combine_delta.cpp driver/sync_report.h
expect 1 driver/main_amiga.cpp sim/main_sim.h
expect 1 driver/tailq.h driver/main_amiga.h
expect 0 sim/main_sim.cpp driver/main_amiga.h
expect 0 sim/sim_clock.cpp time/time_amiga.h
# The seam: only the interface, from the subsystems, the client's driver, the
# interface and the mapping; the stand-in and the simulator see all.
expect 1 time/time_amiga.cpp aros/standin/machine.h "$STAND_IN"
expect 1 diag/user_break.cpp aros/standin/task.h "$STAND_IN"
expect 1 net/apoll.cpp aros/standin/net_backend.h "$STAND_IN"
expect 1 driver/main_amiga.cpp aros/standin/startup.h "$STAND_IN"
expect 1 driver/mem.cpp aros/standin/device.h "$STAND_IN"
expect 1 aros/amiga/exec.cpp aros/standin/task.h "$STAND_IN"
expect 1 aros/bsdsocket.h aros/standin/socket_errno.h "$STAND_IN"
expect 1 ntp/ntp_packet.cpp aros/amiga/layout.h "$STAND_IN"
expect 1 aros/standin/exec_io.cpp aros/amiga/layout.h "$STAND_IN"
expect 1 discipline/pll_std.cpp aros/clock.h "$STAND_IN"
expect 0 ntp/ntp_packet.cpp aros/timer.h
expect 0 aros/amiga/entry.cpp aros/platform.h
expect 0 aros/amiga/dos.cpp aros/amiga/layout.h
expect 0 aros/standin/vm/clock_vm.cpp aros/standin/machine.h
expect 0 aros/standin/bsdsocket.cpp aros/standin/net_backend.h
expect 0 sim/main_sim.cpp aros/standin/sim/sim_net.h
expect 0 sim/sim_options.cpp aros/standin/options.h
expect 1 sim/main_sim.cpp aros/amiga/layout.h "$STAND_IN"

# A file in aros/ itself that is not one of the interface's headers (a file of
# the stand-in left behind) is named; the interface's own pass.
tree=$(mktemp -d "$WORK/tree.XXXXXX")
mkdir -p "$tree/aros"
touch "$tree/aros/exec.h" "$tree/aros/rounded.h" "$tree/aros/clock.cpp"
got=0
python3 "$CHECK" "$tree" > "$tree.out" 2>&1 || got=$?
if [[ $got != 1 || "$(cat "$tree.out")" != \
      "aros/clock.cpp: not in the AROS interface, which alone is in aros/" ]]; then
  echo "FAIL: a stand-in file in aros/: status $got"; cat "$tree.out"
  failures=$((failures + 1))
fi
exit $((failures > 0))
