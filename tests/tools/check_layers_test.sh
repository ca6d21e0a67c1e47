# tools/check-layers finds an include that reaches a layer above its file's,
# in a folder or a subfolder of a layer, and lets every include that goes
# down or stays level pass. Each case is one file in a fresh small tree.
set -euo pipefail
CHECK="$(cd "$(dirname "$0")/../.." && pwd)/tools/check-layers"
WORK=$(mktemp -d "${TMPDIR:-/tmp}/veltor-layers.XXXXXX")
trap 'rm -rf "$WORK"' EXIT

failures=0
# expect STATUS FILE HEADER: a tree whose one file FILE includes HEADER on
# its second line; a refusal names that line and nothing else.
expect() {
  local status=$1 file=$2 header=$3 tree got=0 want=""
  tree=$(mktemp -d "$WORK/tree.XXXXXX")
  mkdir -p "$tree/$(dirname "$file")"
  printf '#include <cstdint>\n#include "%s"\n' "$header" > "$tree/$file"
  python3 "$CHECK" "$tree" > "$tree.out" 2>&1 || got=$?
  [[ $status == 1 ]] && want="$file:2: includes $header, from a layer above"
  if [[ $got != "$status" || "$(cat "$tree.out")" != "$want" ]]; then
    echo "FAIL: $file including $header: status $got, not $status"; cat "$tree.out"
    failures=$((failures + 1))
  fi
}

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
exit $((failures > 0))
