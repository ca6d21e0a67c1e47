#!/usr/bin/env bash
# The start-up of the real program: the command line, its faults and exit
# statuses, the "?" prompt, a missing TCP/IP stack, and the version tag.
# Usage: VELTOR_BUILD=<build dir> bash tests/e2e/startup_test.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

BIN="$VELTOR_BUILD/veltor"
TEMPLATE="P=PARAM/K,T=TRACEFILE/K,Z=TIMEZONE/K,SERVERS/M,SYNC/S,SAVE/S,QUIET/S"

# run NAME STDIN NAME-TYPED ARGS...: runs the program with argv[0] as typed;
# leaves $WORK/NAME.out, .err and .status.
run() {
  local name=$1 input=$2 typed=$3; shift 3
  set +e
  printf '%s' "$input" | (exec -a "$typed" "$BIN" "$@") > "$WORK/$name.out" 2> "$WORK/$name.err"
  echo $? > "$WORK/$name.status"
  set -e
}

# expect NAME STATUS STDOUT STDERR: the run ended so, with exactly that output.
expect() {
  local name=$1 status=$2 out=$3 err=$4 ok=1
  [ "$(cat "$WORK/$name.status")" = "$status" ] || ok=0
  [ "$(cat "$WORK/$name.out")" = "$out" ] || ok=0
  [ "$(cat "$WORK/$name.err")" = "$err" ] || ok=0
  if [ $ok = 1 ]; then
    pass "$name: status $status"
  else
    fail "$name: wanted status $status, out '$out', err '$err'; got status" \
         "$(cat "$WORK/$name.status"), out '$(cat "$WORK/$name.out")', err '$(cat "$WORK/$name.err")'"
  fi
}

# A keyword without its value: the fault headed by the name as typed.
run no_value "" veltor PARAM
expect no_value 2 "" "veltor: value after keyword missing"

run no_value_path "" ./bin/veltor SYNC T
expect no_value_path 2 "" "./bin/veltor: value after keyword missing"

run twice "" veltor P=a P=b
expect twice 2 "" "veltor: wrong number of arguments"

# "?" alone: the template as the prompt, then the line read from standard input.
# (No server is named, so the accepted line ends in "No NTP peers found",
# which QUIET keeps off standard output.)
run prompt $'SYNC QUIET\n' veltor '?'
expect prompt 1 "$TEMPLATE: " ""

run prompt_quotes $'"SYNC\n' veltor '?'
expect prompt_quotes 2 "$TEMPLATE: " "veltor: unmatched quotes"

# An accepted line without servers: the run sequence finds no peers.
run no_servers "" veltor QUIET SYNC
expect no_servers 1 "" ""
run no_servers_loud "" veltor SYNC
expect no_servers_loud 1 $'Timezone set to Z (UTC+0.00) Zulu Time (Coordinated Universal Time)\nNo NTP peers found' ""

# No UDP socket can be opened: no TCP/IP stack, reported even with QUIET.
# Descriptors 0 to 2 are the standard streams (any other inherited one is
# closed), and the start-up's wake pipe takes 3 and 4, so with a limit of 5 the socket library finds none left.
set +e
(for fd in $(seq 3 19); do eval "exec $fd>&-"; done; ulimit -Sn 5; exec "$BIN" QUIET SYNC a) > "$WORK/no_stack.out" 2> "$WORK/no_stack.err"
echo $? > "$WORK/no_stack.status"
set -e
expect no_stack 2 "" "No TCP/IP Stack running."

# The version tag sits in the program behind a NUL.
check "version tag behind a NUL" python3 -c '
import sys
sys.exit(b"\0$VER: veltor 1.0a\0" not in open(sys.argv[1], "rb").read())' "$BIN"

finish
