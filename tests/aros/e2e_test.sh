#!/usr/bin/env bash
# veltor on AROS, end to end: one boot of AROS in QEMU with the client in C:,
# against a chronyd in the boot's own network namespace (the guest reaches it
# at 10.0.2.2, by the name ntp.test). The guest script runs every scenario and
# brackets each output with markers of its own on the serial log; the host
# reads them back and checks the client's status, its output, its trace, and
# the guest clock (AROS's own Date) against the host's UTC time.
#
#   tests/aros/e2e_test.sh KIT VELTOR ERROUT HEXOUT NATIVE_BUILD WORK
#
# NATIVE_BUILD is the Linux tree whose veltor-vm the command-line outputs are
# compared with, byte for byte; without it that comparison is skipped.
set -euo pipefail
kit=$1 veltor=$2 errout=$3 hexout=$4 native=$5 work=$6
export VELTOR_BUILD=$native
source "$(dirname "$0")/../e2e/lib.sh"
source "$(dirname "$0")/lib.sh"
export LC_ALL=C

rm -rf "$work"
mkdir -p "$work"
script=$work/script

# --- The guest script ---------------------------------------------------------
guest() { printf '%s\n' "$@" >> "$script"; }
clock() { guest_clock "$1" >> "$script"; }
sections=()  # every section the guest brackets, in order
# run NAME COMMAND...: the command's output and error stream between markers,
# its return code on the end marker.
run() {
  local name=$1; shift
  sections+=("$name")
  guest "Echo >DEBUG: \"=== $name\"" "C:ErrOut $* >DEBUG:" "Echo >DEBUG: \"=== $name end rc=\$RC\""
}
# dump NAME COMMAND...: as run, but the output goes to a file first and comes
# back in hexadecimal, byte for byte (DEBUG: adds a CR to each LF, and garbles
# a line with a byte above 0x7f).
dump() {
  local name=$1; shift
  sections+=("$name")
  guest "Echo >DEBUG: \"=== $name\"" "C:ErrOut $* >RAM:$name" "Set status \$RC" \
    "C:HexOut RAM:$name >DEBUG:" "Echo >DEBUG: \"=== $name end rc=\$status\""
}
# show NAME FILE [TOOL]: a file of the guest's between markers, typed (its
# text is plain ASCII) or through HexOut.
show() {
  sections+=("$1")
  guest "Echo >DEBUG: \"=== $1\"" "${3:-Type} $2 >DEBUG:" "Echo >DEBUG: \"=== $1 end\""
}

# The guest clock is set three days back (at noon) before the runs that step it.
back=$(date -u -d '-3 days' '+%d-%b-%y 12:00:00')

# The host table names the namespace's server; no name server (the kit's one
# leads nowhere here, and every look-up would wait for its time-outs).
guest_netdb "$kit" "$work/netdb-myhost"
# Ctrl-C for the client a few seconds after it starts (run in the background).
printf '%s\n' 'Wait 3' 'Break `Status COMMAND=C:veltor` C' > "$work/break"
# The answer to the template prompt of "veltor ?".
echo "PARAM=pll_std_p_init" > "$work/answer"

# --- 8. Keeping the clock: a run without SYNC ----------------------------------
# The guest clock drifts by tens of ppm under QEMU (measured: 44 to 80 ppm
# slow at rest, by hundreds more while the guest is busy). A SYNC run sets it;
# a run without SYNC against the one server keeps it for KEEP_SECONDS and is
# broken with Ctrl-C; a SYNC run right after measures the clock, which must be
# within KEEP_BOUND. The loop learns the guest clock's rate from that one
# server, so it tracks in every run, idle or loaded, and steps at most once,
# at its start. The run shows its state in ENV:veltor/status (read while it
# runs, and after its end) and keeps its rate in ENVARC:veltor/drift, which
# the SYNC run leaves as it was and a second run without SYNC starts from.
# pll_keep_rate_noise is raised so that the loop settles within the run.
KEEP_SECONDS=240
KEEP_BOUND=0.005
KEEP_PARAM='PARAM="pll_keep_rate_noise=5e-6"'
printf '%s\n' "Wait $((KEEP_SECONDS - 5))" 'Echo >DEBUG: "=== keep.status"' \
  'Type ENV:veltor/status >DEBUG:' 'Echo >DEBUG: "=== keep.status end"' "Wait 5" \
  'Break `Status COMMAND=C:veltor` C' > "$work/keep-break"
printf '%s\n' "Wait 20" 'Break `Status COMMAND=C:veltor` C' > "$work/keep2-break"
keep_guest() {
  run keep.set C:veltor SYNC ntp.test
  guest "If EXISTS ENVARC:veltor" "  Delete >NIL: ENVARC:veltor ALL QUIET" "EndIf" \
    "Run >NIL: Execute S:veltor-keep-break"
  sections+=(keep.status)
  run keep C:veltor "$KEEP_PARAM" TRACEFILE=RAM:keep.trace ntp.test
  show keep.drift ENVARC:veltor/drift
  show keep.stopped ENV:veltor/status
  run keep.after C:veltor SYNC TRACEFILE=RAM:keep.after.trace ntp.test
  show keep.drift.sync ENVARC:veltor/drift
  guest "Run >NIL: Execute S:veltor-keep2-break"
  run keep2 C:veltor TRACEFILE=RAM:keep2.trace ntp.test
  show keep.trace RAM:keep.trace
  show keep.after.trace RAM:keep.after.trace
  show keep2.trace RAM:keep2.trace
}
keep_checks() {
  section keep.trace > "$work/keep.trace"
  section keep.after.trace > "$work/keep.after.trace"
  # As for "again" above: the sharpest reply's offset, before any step.
  local residual
  residual=$(awk '$1 == "KERNTIME_STEP" {exit} $1 == "Combine" && $8 + 0 > w {w = $8 + 0; o = $7}
                  END {print o}' "$work/keep.after.trace")
  echo "AROS: after $KEEP_SECONDS s without SYNC the next SYNC run measured $residual s"
  check "keep.set: status 0" test "$(status keep.set)" = 0
  check "keep: Ctrl-C ends it, status 1" test "$(status keep)" = 1
  check "keep.after: status 0" test "$(status keep.after)" = 0
  check "keep: the loop slewed" grep -q '^KERNPLL ' "$work/keep.trace"
  check "keep: at most the start-up step ($(grep -c '^KERNTIME_STEP' "$work/keep.trace"))" \
    test "$(grep -c '^KERNTIME_STEP' "$work/keep.trace")" -le 1
  check "keep.after: the clock kept within $KEEP_BOUND s (measured $residual s)" \
    abs_below "${residual:-nan}" "$KEEP_BOUND"
  # What it kept and showed.
  local rate first_rate
  section keep.status > "$work/keep.status"
  section keep.drift > "$work/keep.drift"
  rate=$(head -n 1 "$work/keep.drift")
  echo "AROS: while keeping, ENV:veltor/status read:"
  sed 's/^/AROS:   /' "$work/keep.status"
  echo "AROS: the rate kept in ENVARC:veltor/drift: ${rate:-none} ppm"
  check "keep.status: keeping" grep -qx 'state keeping' "$work/keep.status"
  check "keep.status: the server of the last reply" \
    grep -qE '^server ntp.test 10.0.2.2$' "$work/keep.status"
  check "keep.status: its address answered" grep -qx 'answered 1 of 1' "$work/keep.status"
  check "keep.status: the rate and the offset" \
    test "$(grep -cE '^(rate [-+]?[0-9]+\.[0-9]{3} ppm|offset [-+][0-9]\.[0-9]{6} s)$' \
      "$work/keep.status")" = 2
  check "keep.stopped: stopped at its end" grep -qx 'state stopped' <(section keep.stopped)
  check "keep.drift: the rate, in ppm" grep -qE '^[-+]?[0-9]{1,4}\.[0-9]{3}$' <<< "$rate"
  check "keep.drift: when it was written" \
    grep -qE '^written 20[0-9]{2}-[0-9]{2}-[0-9]{2} [0-9:]{8} UTC$' "$work/keep.drift"
  check "keep.drift.sync: the SYNC run left it as it was" \
    diff "$work/keep.drift" <(section keep.drift.sync)
  section keep2.trace > "$work/keep2.trace"
  first_rate=$(awk '$1 == "KERNPLL" {printf "%.3f", $2 * 1e6; exit}' "$work/keep2.trace")
  echo "AROS: the second run's first rate: ${first_rate:-none} ppm"
  check "keep2: Ctrl-C ends it, status 1" test "$(status keep2)" = 1
  check "keep2: says it starts at the kept rate" \
    grep -qx "Starting at the kept rate of $rate ppm" <(section keep2)
  check "keep2: its first rate is the kept one ($first_rate)" near "${first_rate:-x}" "$rate" 0.0015
}

: > "$script"
clock boot
# 1. SYNC sets the clock; a second run right after takes no step.
guest "Date $back"
clock sync.before
run sync C:veltor SYNC TRACEFILE=RAM:sync.trace ntp.test
clock sync.after
show sync.trace RAM:sync.trace
run again C:veltor SYNC TRACEFILE=RAM:again.trace ntp.test
clock again.after
show again.trace RAM:again.trace
# 5. Ctrl-C ends a run without SYNC; a run after it gets a socket and a reply.
guest "Run >NIL: Execute S:veltor-break"
run break C:veltor TRACEFILE=RAM:break.trace ntp.test
show break.trace RAM:break.trace C:HexOut
run after-break C:veltor SYNC ntp.test
# 2. Time zones: the clock keeps local time.
for zone in CET NPT; do
  run "tz.$zone" C:veltor SYNC TIMEZONE=$zone ntp.test
  clock "tz.$zone.after"
done
# 3. SAVE writes the battery clock, which held a time three days back.
guest "Date $back" "SetClock SAVE"
clock save.before
run save C:veltor SYNC SAVE ntp.test
clock save.after
guest "Date $back" "SetClock LOAD"
clock save.loaded
keep_guest  # 8. Keeping the clock (below), while chronyd still serves
# 4. No server: the host stops chronyd when this marker appears.
guest 'Echo >DEBUG: "=== stop chronyd"' "Wait 2" "Date $back" "SetClock SAVE"
clock none.before
run none C:veltor SYNC SAVE ntp.test
clock none.after
guest "SetClock LOAD"
clock none.loaded
# 4b. A keeping run started as S:User-Startup starts it (README), before its
# server can be reached: the host starts a test server 20 s later, when this
# marker appears, and the run steps the clock (still three days back) once it
# answers. The server has gone again before the lies below begin.
guest "WaitForPort AROSTCP" "Run >NIL: C:veltor QUIET TRACEFILE=RAM:late.trace ntp.test" "Wait 20" \
  'Echo >DEBUG: "=== late: server up"' "Wait 20" 'Break `Status COMMAND=C:veltor` C' "Wait 2"
show late.trace RAM:late.trace
guest "Wait 6"
late_server="capsh --drop=cap_sys_time -- -c 'exec python3 $TEST_SERVER --address 127.0.0.1 \
  --port 123 --lifetime 26'"
# 6. The command line, each output compared with the Linux build's. On AROS
# an unquoted "=" ends a word, so a PARAM value that holds one is quoted.
cli_names=(params explain zones key-needs-value quoted ask)
cli_args=("PARAM=?" "PARAM=pll_std_p_init" "TIMEZONE=?" "PARAM" 'PARAM="pll_std_p_init=0.2,foo"' "?")
for i in "${!cli_names[@]}"; do
  input=""
  [ "${cli_names[$i]}" = ask ] && input=" <S:veltor-answer"
  dump "cli.${cli_names[$i]}" "veltor ${cli_args[$i]}$input"
done
# 7. AROS's Version command reads the version tag.
sections+=(version)
guest 'Echo >DEBUG: "=== version"' "Version C:veltor >DEBUG:" "Version C:veltor FULL >DEBUG:" \
  'Echo >DEBUG: "=== version end rc=$RC"'
# 8. Servers that lie, in chronyd's place once it has gone: the host starts a
# test server at the first marker and makes it claim 1977 at the second.
guest 'Echo >DEBUG: "=== lies: zero times"' "Wait 3" "Date $back"
clock lies.zero.before
run lies.zero C:veltor SYNC TRACEFILE=RAM:lies.zero.trace ntp.test
clock lies.zero.after
show lies.zero.trace RAM:lies.zero.trace
guest 'Echo >DEBUG: "=== lies: before 1978"' "Wait 3" "Date $back" "SetClock SAVE"
clock lies.pre1978.before
run lies.pre1978 C:veltor SYNC SAVE TRACEFILE=RAM:lies.pre1978.trace ntp.test
clock lies.pre1978.after
guest "SetClock LOAD"
clock lies.pre1978.loaded
show lies.pre1978.trace RAM:lies.pre1978.trace
lies_server="capsh --drop=cap_sys_time -- -c 'exec python3 $TEST_SERVER --address 127.0.0.1 \
  --port 123 --control $work/lies.ctl --log $work/lies.requests --script zerorx+zerotx+zeroref \
  --lifetime 1800'"
lies_1977="off=\$(( \$(date -u -d '1977-12-31 23:00:00' +%s) - \$(date -u +%s) )) && \
  printf 'script normal\noffset %s\n' \$off > $work/lies.ctl.tmp && mv $work/lies.ctl.tmp $work/lies.ctl"
# 9. What a user sees: the "-" words, each output compared with the Linux
# build's, and the return codes as a script tests them (veltor.txt).
words_names=(help h version refused)
words_args=("--help" "-h" "--version" "-x ntp.test")
for i in "${!words_names[@]}"; do
  dump "words.${words_names[$i]}" "veltor ${words_args[$i]}"
done
sections+=(words.script)
guest 'Echo >DEBUG: "=== words.script"' "C:veltor -x >NIL:" \
  "If WARN" '  Echo >DEBUG: "WARN sees it"' "EndIf" \
  "C:veltor -x >NIL:" 'If $RC GT 0 VAL' '  Echo >DEBUG: "GT 0 VAL sees it"' "EndIf" \
  "C:veltor --version >NIL:" 'If $RC GT 0 VAL' '  Echo >DEBUG: "GT 0 VAL takes 0 for a failure"' \
  "EndIf" 'Echo >DEBUG: "=== words.script end"'
guest 'Echo >DEBUG: "=== e2e end"'

# --- The boot -------------------------------------------------------------------
started=$EPOCHREALTIME
boot_status=0
boot_stamped "$work" --kit "$kit" --script "$script" --chronyd \
  --stop-chronyd "=== stop chronyd" --until "=== e2e end" --timeout "${VELTOR_AROS_TIMEOUT:-1800}" \
  --put "$veltor=C/veltor" --put "$errout=C/ErrOut" --put "$hexout=C/HexOut" \
  --put "$work/netdb-myhost=Net/db/netdb-myhost" --put "$work/break=S/veltor-break" \
  --put "$work/answer=S/veltor-answer" --put "$work/keep-break=S/veltor-keep-break" \
  --put "$work/keep2-break=S/veltor-keep2-break" \
  --on "=== late: server up" "$late_server" \
  --on "=== lies: zero times" "$lies_server" --on "=== lies: before 1978" "$lies_1977" \
  || boot_status=$?
echo "AROS: the boot and every scenario took $(awk -v a="$started" -v b="$EPOCHREALTIME" \
  'BEGIN {printf "%.0f", b - a}') s"
tr -d '\r' < "$work/serial.log" > "$work/serial.txt" 2> /dev/null || true

# --- Reading the serial log back --------------------------------------------------
# section NAME: the lines between NAME's markers.
section() {
  awk -v s="=== $1" -v e="=== $1 end" '$0 == e || index($0, e " rc=") == 1 {exit}
                                        on {print} $0 == s {on = 1}' "$work/serial.txt"
}
# status NAME: the return code on NAME's end marker.
status() { sed -n "s/^=== $1 end rc=//p" "$work/serial.txt" | tail -n 1; }
# bytes NAME: a HexOut section as the bytes it shows.
bytes() {
  section "$1" | grep -x '[0-9a-f]\+' |
    python3 -c 'import sys; sys.stdout.buffer.write(bytes.fromhex(sys.stdin.read()))'
}
offset() { clock_offset "$work/serial.stamped" "$1"; }
# (awk takes an empty or unreadable value for 0, so each is checked first.)
number() { [[ $1 =~ ^[-+]?[0-9]+(\.[0-9]*)?([eE][-+]?[0-9]+)?$ ]]; }
near() {  # near VALUE EXPECTED TOLERANCE
  number "$1" && number "$2" &&
    awk -v v="$1" -v e="$2" -v t="$3" 'BEGIN {d = v - e; exit !(d >= -t && d <= t)}'
}
below() { number "$1" && awk -v v="$1" -v l="$2" 'BEGIN {exit !(v < l)}'; }

# Every section whole, or the test ends here with the serial log's tail.
missing=0
for name in "${sections[@]}"; do
  grep -qx "=== $name" "$work/serial.txt" && grep -q "^=== $name end" "$work/serial.txt" ||
    { fail "$name: both its markers in the serial log"; missing=1; }
done
if [ $boot_status -ne 0 ] || [ $missing -ne 0 ]; then
  [ $boot_status -eq 0 ] || fail "the guest's last marker within the time limit"
  echo "the serial log ends:"
  tail -n 40 "$work/serial.txt"
  finish
fi

utc_zone="Timezone set to Z (UTC+0.00) Zulu Time (Coordinated Universal Time)"
echo "AROS: the guest clock started $(offset boot) s off the host's UTC"
check "boot: the guest clock is a few seconds off" near "$(offset boot)" 0 30

# 1. SYNC sets the clock.
before=$(offset sync.before)
section sync.trace > "$work/sync.trace"
section again.trace > "$work/again.trace"
step=$(awk '$1 == "KERNTIME_STEP" {print $2}' "$work/sync.trace")
# The clock error the next run measures: its sharpest reply's (the highest
# weight), before any step of its own.
residual=$(awk '$1 == "KERNTIME_STEP" {exit} $1 == "Combine" && $8 + 0 > w {w = $8 + 0; o = $7}
                END {print o}' "$work/again.trace")
echo "AROS: clock error before $before s (Date); the SYNC run stepped it by $step s"
echo "AROS: clock error after $(offset sync.after) s (Date); the next SYNC run measured $residual s"
check "sync: the clock was set three days back" below "$before" -172800
check "sync: status 0" test "$(status sync)" = 0
check "sync: its output" diff <(printf '%s\n' "$utc_zone" "Synchronizing local clock to server(s)") \
  <(section sync | head -n 2)
check "sync: one KERNTIME_STEP" test "$(grep -c '^KERNTIME_STEP ' "$work/sync.trace")" = 1
# (The step is traced with four digits.)
check "sync: the step answers the clock error" near "$step" "$(awk -v b="$before" 'BEGIN {print -b}')" \
  "$(awk -v b="$before" 'BEGIN {print (b < 0 ? -b : b) / 1000 + 1}')"
check "sync: the trace header" diff <(printf '%s\n' "# VELTOR Format client 1.0" "# Found 1 peers") \
  <(head -n 2 "$work/sync.trace")
check "sync: nine parameter lines after the header" \
  test "$(sed -n '3,11p' "$work/sync.trace" | grep -c '^# param ')" = 9
check "sync: the clock is the host's UTC" near "$(offset sync.after)" 0 1
check "again: status 0" test "$(status again)" = 0
# Under TCG a reply's timing wanders by about a millisecond, which is the step
# threshold: a step of that size here is noise, a larger one a fault.
check "again: no step of 5 ms or more" \
  awk '$1 == "KERNTIME_STEP" && ($2 >= 0.005 || $2 <= -0.005) {exit 1}' "$work/again.trace"
check "again: measures the clock within 5 ms" abs_below "${residual:-nan}" 0.005
check "again: the clock is the host's UTC" near "$(offset again.after)" 0 1

# 5. Ctrl-C.
bytes break.trace > "$work/break.trace"
check "break: status 1" test "$(status break)" = 1
check "break: its output" diff <(printf '%s\n' "$utc_zone" "Synchronizing ...") <(section break)
check "break: the trace has replies" grep -q '^NTP_Packet ntp.test 10.0.2.2 ' "$work/break.trace"
check "break: the trace ends on a whole line" test "$(tail -c 1 "$work/break.trace" | od -An -tx1)" = " 0a"
check "after-break: a run after it gets its socket and a reply" test "$(status after-break)" = 0
check "after-break: its output" diff <(printf '%s\n' "$utc_zone" "Synchronizing local clock to server(s)") \
  <(section after-break | head -n 2)

# 2. Time zones.
check "tz.CET: status 0" test "$(status tz.CET)" = 0
check "tz.CET: the zone" grep -qx 'Timezone set to CET (UTC+1.00) .*' <(section tz.CET)
check "tz.CET: the clock is one hour ahead of UTC" near "$(offset tz.CET.after)" 3600 1
check "tz.NPT: status 0" test "$(status tz.NPT)" = 0
check "tz.NPT: the zone" grep -qx 'Timezone set to NPT (UTC+5.75) .*' <(section tz.NPT)
check "tz.NPT: the clock is 5.75 hours ahead of UTC" near "$(offset tz.NPT.after)" 20700 1

# 3. SAVE.
check "save: status 0" test "$(status save)" = 0
check "save: says it saved" test "$(section save | sed -n 3p)" = "Saved time to hardware clock"
check "save: the clock was three days back" below "$(offset save.before)" -172800
check "save: the clock is the host's UTC" near "$(offset save.after)" 0 1
check "save: SetClock LOAD brings the synchronised time back" near "$(offset save.loaded)" 0 1

# 4. No server.
none=$(offset none.before)
check "none: status 1" test "$(status none)" = 1
check "none: its output" diff <(printf '%s\n' "$utc_zone" "Synchronizing local clock to server(s)" \
  "Failure: No usable reply from any server") <(section none)
check "none: the clock was three days back" below "$none" -172800
check "none: the clock is untouched" near "$(offset none.after)" "$none" 2
check "none: nothing saved" near "$(offset none.loaded)" "$none" 2

# 4b. A keeping run started before its server answers.
section late.trace > "$work/late.trace"
late_step=$(awk '$1 == "Now" {now = $2}
                 $1 == "NTP_Filter" && first == "" {first = now}
                 $1 == "KERNTIME_STEP" && first != "" {printf "%.1f\n", now - first; exit}' "$work/late.trace")
echo "AROS: a keeping run started before its server answered stepped ${late_step:-never} s after the first reply"
check "late: polled in vain first" \
  awk '$1 == "Now" && !heard {n++} $1 == "NTP_Packet" {heard = 1} END {exit !(n >= 4)}' "$work/late.trace"
# The step by days comes at once; the start-up decision may step again by
# what is left beyond a millisecond, up to 75 s of the guest's drift later.
check "late: the first step forward by days, any later one under 20 ms" \
  awk '$1 == "KERNTIME_STEP" {n++; a = $2 < 0 ? -$2 : $2; if (n == 1 && $2 + 0 > 86400) big++; if (n > 1 && a >= 0.02) bad++}
       END {exit !(n >= 1 && n <= 2 && big == 1 && !bad)}' "$work/late.trace"
check "late: the step within 10 s of the first reply" below "${late_step:-x}" 10.1

# 6. The command line: AmigaDOS's fault text for a bad template, and every
# output byte for byte as on Linux.
for name in "${cli_names[@]}"; do bytes "cli.$name" > "$work/cli.$name.aros"; done
check "cli.key-needs-value: status 2 with the fault text" test "$(status cli.key-needs-value)" = 2 -a \
  "$(cat "$work/cli.key-needs-value.aros")" = "veltor: value after keyword missing"
check "cli.zones: 204 zones" test "$(wc -l < "$work/cli.zones.aros")" = 204
if [ -x "$VM" ]; then
  for i in "${!cli_names[@]}"; do
    name=cli.${cli_names[$i]}
    # The same words as the guest's shell makes of them: split, quotes removed.
    (set -f && eval "set -- ${cli_args[$i]}" && cd "$work" && exec -a veltor "$VM" "$@") \
      < "$work/answer" > "$work/$name.linux" 2>&1 && linux_status=0 || linux_status=$?
    check "$name: status $linux_status as on Linux" test "$(status "$name")" = "$linux_status"
    check "$name: output identical to Linux's" cmp "$work/$name.linux" "$work/$name.aros"
  done
else
  echo "skipped: no Linux build at $VM to compare the command line with"
fi

# 8. Servers that lie: neither the clock nor the battery clock changes.
lies_output() {  # lies_output LAST_LINE: the output of a run that ends with that failure
  printf '%s\n' "$utc_zone" "Synchronizing local clock to server(s)" "$1"
}
section lies.zero.trace > "$work/lies.zero.trace"
section lies.pre1978.trace > "$work/lies.pre1978.trace"
zero=$(offset lies.zero.before) pre1978=$(offset lies.pre1978.before)
check "lies.zero: status 1" test "$(status lies.zero)" = 1
check "lies.zero: no usable reply" diff <(lies_output "Failure: No usable reply from any server") \
  <(section lies.zero)
check "lies.zero: every reply dropped for its zero times" \
  test "$(grep -c '^NTP_Packet ' "$work/lies.zero.trace")" -gt 0 -a \
  "$(grep -c '^NTP_Packet ' "$work/lies.zero.trace")" = "$(grep -cx 'NF zero time rx tx' "$work/lies.zero.trace")"
check "lies.zero: the clock is untouched" near "$(offset lies.zero.after)" "$zero" 2
check "lies.pre1978: status 1" test "$(status lies.pre1978)" = 1
check "lies.pre1978: says why, with the server's time" \
  diff <(lies_output "Failure: Could not set the system clock: the server's time 1977-12-31 23:0X:XX UTC is outside what it can hold") \
  <(section lies.pre1978 | sed -E 's/1977-12-31 23:0[0-9]:[0-9]{2}/1977-12-31 23:0X:XX/')
check "lies.pre1978: replies came, no step" \
  test "$(grep -c '^NTP_Packet ' "$work/lies.pre1978.trace")" -gt 0 -a \
  "$(grep -c '^KERNTIME_STEP' "$work/lies.pre1978.trace")" = 0
check "lies.pre1978: the clock was three days back" below "$pre1978" -172800
check "lies.pre1978: the clock is untouched" near "$(offset lies.pre1978.after)" "$pre1978" 2
check "lies.pre1978: the battery clock is untouched" near "$(offset lies.pre1978.loaded)" "$pre1978" 2
# Every request the test server got, of both runs, came from a port of its own
# (QEMU's user network passes each of the guest's ports on from one of the
# host's).
lies_requests=$(grep -c . "$work/lies.requests" || true)
lies_ports=$(awk '{n = split($2, a, ":"); print a[n]}' "$work/lies.requests" | sort -u | wc -l)
echo "AROS: the lying server got $lies_requests requests from $lies_ports ports:" \
  "$(awk '{n = split($2, a, ":"); printf "%s ", a[n]}' "$work/lies.requests")"
check "lies: every request from a port of its own" \
  test "$lies_requests" -ge 4 -a "$lies_ports" = "$lies_requests"

# 7. Versions.
check "version: Version prints the version, FULL the revision's letter too" \
  diff <(printf '%s\n' "veltor 1.0" "veltor 1.0a") <(section version)
# 9. What a user sees. A SYNC run ends with its result line, after the SAVE
# line; the step it names is the trace's (traced with four digits).
result=$(section sync | sed -n 3p)
echo "AROS: $result"
check "sync: the result line" grep -qE \
  '^Clock stepped by [-+][0-9]+\.[0-9]{6} s; now [-+]0\.00[0-4][0-9]{3} s off, by 1 of 1 servers$' \
  <<< "$result"
check "sync: the result line's step is the trace's" \
  near "$(sed -nE 's/^Clock stepped by ([-+][0-9.]+) s.*/\1/p' <<< "$result")" "${step:-x}" \
  "$(awk -v s="${step:-0}" 'BEGIN {print (s < 0 ? -s : s) / 1000 + 0.001}')"
check "again: the result line" grep -qE \
  '^Clock (not stepped: |stepped by [-+]0\.00[0-9]{4} s; now )[-+]0\.00[0-4][0-9]{3} s off, by 1 of 1 servers$' \
  <(section again | sed -n 3p)
check "save: the result line after the SAVE line" grep -qE '^Clock .* by 1 of 1 servers$' \
  <(section save | sed -n 4p)
for name in "${words_names[@]}"; do bytes "words.$name" > "$work/words.$name.aros"; done
echo "AROS: veltor --help:"
sed 's/^/AROS:   /' "$work/words.help.aros"
check "words.help: status 0" test "$(status words.help)" = 0
check "words.help: a usage" grep -q '^Template: ' "$work/words.help.aros"
check "words.refused: status 2" test "$(status words.refused)" = 2
if [ -x "$VM" ]; then
  for i in "${!words_names[@]}"; do
    name=words.${words_names[$i]}
    (set -f && eval "set -- ${words_args[$i]}" && cd "$work" && exec -a veltor "$VM" -- "$@") \
      < /dev/null > "$work/$name.linux" 2>&1 && linux_status=0 || linux_status=$?
    check "$name: status $linux_status as on Linux" test "$(status "$name")" = "$linux_status"
    check "$name: output identical to Linux's" cmp "$work/$name.linux" "$work/$name.aros"
  done
fi
check "words.script: If WARN misses 2, If \$RC GT 0 VAL sees it and not 0" \
  diff <(echo "GT 0 VAL sees it") <(section words.script)

# 10. Keeping the clock.
keep_checks
finish
