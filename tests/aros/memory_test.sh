#!/usr/bin/env bash
# veltor on AROS gives back all the memory it takes, on every way out. AROS has
# one address space: what a process keeps stays lost until the next boot. One
# boot runs each kind of run several times over and reads the free memory
# (Avail TOTAL FLUSH) before and after them, each kind after a warm-up run of
# its own (a first run loads and opens what later runs find in place). A kind
# fails when it loses more per run than its control does, by more than the
# margin: the control of a plain run is AROS's Version command; that of a run
# broken by Ctrl-C is AROS's Wait command, broken by the same breaker.
#
#   tests/aros/memory_test.sh KIT VELTOR UNSTRIPPED ERROUT WORK
#
# VELTOR is the program as shipped, UNSTRIPPED the same with its symbols.
set -euo pipefail
kit=$1 veltor=$2 unstripped=$3 errout=$4 work=$5
source "$(dirname "$0")/../e2e/lib.sh"
source "$(dirname "$0")/lib.sh"
export LC_ALL=C

# Bytes per run that a kind may lose beyond its control. Every program built on
# AROS's C library loses about 70 bytes a run that the control does not (the
# library's own start-up: a program that only calls snprintf loses as much),
# and the readings wander by a few 16-byte chunks: in five boots the kinds lost
# 40 to 110 bytes a run more than their controls. A stream buffer that a run
# keeps is 4,096 bytes.
margin=${VELTOR_AROS_MEMORY_MARGIN:-192}

rm -rf "$work"
mkdir -p "$work"
script=$work/script

# Nothing of the C library's standard streams in the program, on any way out:
# their buffers are what a process of it kept. The streams are reached through
# their getters, and the calls that write to them go through the library's
# wrappers of their own names.
streams='_getstd\(in\|out\|err\)$\|__\(v\?printf\|puts\|putchar\|perror\)_[A-Za-z]*Base_wrapper$'
symbols=$("$kit/toolchain/i386-aros-nm" "$unstripped") || symbols=""
check "the program's symbols are readable" test -n "$symbols"
check "the program takes none of the C library's standard streams" \
  bash -c '! grep -q "$1" <<< "$2"' - "$streams" "$symbols"

guest() { printf '%s\n' "$@" >> "$script"; }
mem() { guest "Echo >DEBUG: \"mem $1 \" NOLINE" "Avail TOTAL FLUSH >DEBUG:"; }
kinds=()
# kind NAME RUNS CONTROL COMMAND...: a warm-up run, then RUNS runs between two
# readings. A run with a break has a breaker started before it (BREAK=prog,
# the command in C: that it breaks).
kind() {
  local name=$1 runs=$2 control=$3; shift 3
  kinds+=("$name:$runs:$control")
  local run=("C:ErrOut $* >DEBUG:")
  [ -n "${BREAK:-}" ] && run=("Run >NIL: Execute S:break-$BREAK" "${run[@]}")
  guest "Echo >DEBUG: \"=== $name\"" "${run[@]}"
  mem "$name.before"
  for ((i = 0; i < runs; i++)); do guest "${run[@]}"; done
  mem "$name.after"
}

guest_netdb "$kit" "$work/netdb-myhost"
# A breaker for each program that a run with a break runs (its own name).
for prog in veltor Wait; do
  printf '%s\n' 'Wait 3' "Break \`Status COMMAND=C:$prog\` C" > "$work/break-$prog"
done
echo "PARAM=pll_std_p_init" > "$work/answer"  # for the template's prompt

: > "$script"
kind control 4 - Version C:veltor
kind sync 3 control C:veltor SYNC TRACEFILE=NIL: ntp.test
kind lookup 4 control C:veltor SYNC nosuch.test
kind bad-line 4 control C:veltor PARAM
kind ask 4 control C:veltor "?" "<S:veltor-answer"
kind params 4 control C:veltor PARAM=?
kind zones 4 control C:veltor TIMEZONE=?
kind bad-zone 4 control C:veltor TIMEZONE=XYZ ntp.test
kind bad-trace 4 control C:veltor TRACEFILE=RAM:nosuch/trace ntp.test
BREAK=Wait kind break-control 4 - C:Wait 10
BREAK=veltor kind break 4 break-control C:veltor ntp.test
BREAK=veltor kind break-sync 4 break-control C:veltor SYNC ntp.test
# A long run: every poll opens a socket of its own and closes the last. A run
# without SYNC, with the one server under LONG_NAMES names (so that its polls
# come every 64/LONG_NAMES s once the start-up ramp of about a minute and
# LONG_NAMES * 6 polls is over), broken with Ctrl-C after LONG_SECONDS; the
# free memory is read after the ramp and again near the end. A socket, or
# any memory, that a poll kept would show between the two readings; a socket
# table that filled up would end the replies. The trace goes to the serial
# port, DEBUG: (one in RAM: would take memory as it grows), where the replies
# between the readings are counted.
LONG_NAMES=16
LONG_SECONDS=300
long_names=(ntp.test)
for ((i = 2; i <= LONG_NAMES; i++)); do
  long_names+=("ntp$i.test")
  echo "HOST 10.0.2.2 ntp$i.test" >> "$work/netdb-myhost"
done
printf '%s\n' "Wait $LONG_SECONDS" 'Break `Status COMMAND=C:veltor` C' > "$work/break-long"
guest 'Echo >DEBUG: "=== long"' "Run >NIL: Execute S:break-long" \
  "Run >NIL: C:veltor TRACEFILE=DEBUG: ${long_names[*]}" "Wait 90"
mem long.before
guest "Wait $((LONG_SECONDS - 110))"
mem long.after
guest "Wait 30" 'Echo >DEBUG: "=== long end"'
guest 'Echo >DEBUG: "=== memory end"'

started=$EPOCHREALTIME
boot_status=0
boot_stamped "$work" --kit "$kit" --script "$script" --chronyd --until "=== memory end" \
  --timeout "${VELTOR_AROS_TIMEOUT:-1200}" \
  --put "$veltor=C/veltor" --put "$errout=C/ErrOut" \
  --put "$work/netdb-myhost=Net/db/netdb-myhost" \
  --put "$work/break-veltor=S/break-veltor" --put "$work/break-Wait=S/break-Wait" \
  --put "$work/answer=S/veltor-answer" --put "$work/break-long=S/break-long" ||
  boot_status=$?
echo "AROS: the boot and every run took $(awk -v a="$started" -v b="$EPOCHREALTIME" \
  'BEGIN {printf "%.0f", b - a}') s"
tr -d '\r' < "$work/serial.log" > "$work/serial.txt" 2> /dev/null || true
if [ $boot_status -ne 0 ]; then
  fail "the guest's last marker within the time limit"
  tail -n 40 "$work/serial.txt"
  finish
fi

# reading LABEL: the free memory that Avail showed there.
reading() { awk -v l="$1" '$1 == "mem" && $2 == l {print $3; exit}' "$work/serial.txt"; }
# lost NAME RUNS: bytes lost per run between NAME's two readings.
lost() {
  local before after
  before=$(reading "$1.before") after=$(reading "$1.after")
  [[ $before =~ ^[0-9]+$ && $after =~ ^[0-9]+$ ]] || { echo nan; return; }
  echo $(((before - after) / $2))
}
within() { [ "$1" != nan ] && [ "$2" != nan ] && [ "$1" -le $(($2 + margin)) ]; }

declare -A losses
echo "AROS: bytes lost per run (margin $margin)"
for entry in "${kinds[@]}"; do
  IFS=: read -r name runs control <<< "$entry"
  losses[$name]=$(lost "$name" "$runs")
  printf '  %-13s %s\n' "$name" "${losses[$name]}"
  if [ "$control" = - ]; then
    check "$name: both readings" test "${losses[$name]}" != nan
  else
    check "$name: loses no more per run than $control" within "${losses[$name]}" "${losses[$control]}"
  fi
done

# The long run: the free memory between the readings, and the replies traced
# between them (one every 64/LONG_NAMES s).
long_replies=$(awk '$1 == "mem" && $2 == "long.before" {on = 1} $1 == "mem" && $2 == "long.after" {exit}
                    on && /^NTP_Packet /' "$work/serial.txt" | wc -l)
long_expected=$(((LONG_SECONDS - 110) * LONG_NAMES / 64))
long_lost=$(lost long 1)
echo "AROS: the long run: free memory $long_lost bytes lower after $long_replies polls" \
  "(and replies) between the readings, each poll from a socket of its own"
check "long: every poll between the readings answered ($long_replies of about $long_expected)" \
  test "$long_replies" -ge $((long_expected - 2))
check "long: no memory kept by its polls" within "$long_lost" 0
finish
