# The line that ends a SYNC run, on the virtual machine against the test
# server: whether the clock was stepped, by how much in how many steps, how
# far off it is by the last measurement, and how many servers answered. One
# row per run; every run goes at once, on addresses of its own, but for the
# row of a server reached by two names, which shares one-silent's servers.
source "$(dirname "$0")/lib.sh"

# name | veltor-vm offset | client words | the result line's
# steps, their sum, the offset left, answering/polled servers ("none": no line)
cases=(
  "stepped|2.5|SYNC SAVE 127.0.0.120|1 -2.5 0 1/1"
  "not-stepped|0.0003|SYNC 127.0.0.121|0 0 0.0003 1/1"
  "several-steps|2.5|SYNC 127.0.0.122 127.0.0.123 127.0.0.124 127.0.0.125|2 -2.0 0 4/4"
  "one-silent|2.5|SYNC 127.0.0.126 127.0.0.127|1 -2.5 0 1/2"
  "two-names|2.5|SYNC alias.veltor.test 127.0.0.127 127.0.0.126|1 -2.5 0 1/2"
  "quiet|2.5|SYNC QUIET 127.0.0.128|none"
  "unsynced|0|SYNC 127.0.0.129|none"
  "no-sync|0|127.0.0.130|none"
)
start_test_server 127.0.0.120
start_test_server 127.0.0.121
# Every server of this run jumps 0.5 s ahead after two replies: the clock is
# stepped once to the servers, and again when they jump.
for a in 122 123 124 125; do start_test_server 127.0.0.$a --script "normal*2,offset=0.5"; done
start_test_server 127.0.0.126
start_test_server 127.0.0.127 --script noreply
start_test_server 127.0.0.128
start_test_server 127.0.0.129 --script leap3
start_test_server 127.0.0.130

# alias.veltor.test is 127.0.0.126 in a hosts file of the run's own, in a
# mount namespace.
printf '127.0.0.126 alias.veltor.test\n' > "$WORK/hosts"
cat > "$WORK/vm-with-hosts" <<SH
#!/bin/sh
exec unshare -m --propagation private -- \
  sh -c 'mount --bind "\$1" /etc/hosts && shift && exec "\$@"' - "$WORK/hosts" "$VM" "\$@"
SH
chmod +x "$WORK/vm-with-hosts"
two_names=yes
if ! unshare -m true 2> /dev/null; then
  two_names=no
  echo "skipped: two-names (no mount namespace here)"
  mapfile -t cases < <(printf '%s\n' "${cases[@]}" | grep -v '^two-names|')
fi

run_row() {  # run_row NAME OFFSET WORDS
  local name=$1 offset=$2 words=$3
  if [ "$name" = two-names ]; then
    VM="$WORK/vm-with-hosts" run_vm "$name" --offset "$offset" -- \
      TRACEFILE "$WORK/$name.trace" $words
  elif [ "$name" = no-sync ]; then
    run_vm_broken "$name" 4 --offset "$offset" -- $words  # it lasts until the break
  else
    run_vm "$name" --offset "$offset" -- TRACEFILE "$WORK/$name.trace" $words
  fi
}

runs=()
for row in "${cases[@]}"; do
  IFS='|' read -r name offset words _ <<< "$row"
  run_row "$name" "$offset" "$words" &
  runs+=($!)
done
wait "${runs[@]}"

# The fields of a result line: steps, their sum, offset, answering, polled.
fields() {
  sed -nE \
    -e 's#^Clock not stepped: ([-+][0-9.]+) s off, by ([0-9]+) of ([0-9]+) servers$#0 0 \1 \2/\3#p' \
    -e 's#^Clock stepped by ([-+][0-9.]+) s; now ([-+][0-9.]+) s off, by ([0-9]+) of ([0-9]+) servers$#1 \1 \2 \3/\4#p' \
    -e 's#^Clock stepped by ([-+][0-9.]+) s in ([0-9]+) steps; now ([-+][0-9.]+) s off, by ([0-9]+) of ([0-9]+) servers$#\2 \1 \3 \4/\5#p' \
    "$1"
}
near() { awk -v v="$1" -v e="$2" -v t="$3" 'BEGIN {d = v - e; exit !(d >= -t && d <= t)}'; }

# The clock 0.3 ms off is 0.7 ms inside the step threshold; on a loaded
# machine one measurement can be off by more than that, and the run then
# rightly steps. The line is checked against the clock either way, but the
# "not stepped" form needs a run that was not: such a run goes again, twice
# at most.
IFS='|' read -r name offset words _ <<< "$(printf '%s\n' "${cases[@]}" | grep '^not-stepped|')"
for try in 2 3; do
  clock_steps=$(report_value "$name" steps)
  [ "$clock_steps" = 0 ] && break
  read -r line_steps _ < <(fields "$WORK/$name.out") || true
  check "$name: the line of a stepped run counts the clock's $clock_steps steps" \
    test "${line_steps:-}" = "$clock_steps"
  echo "note: $name: the clock was stepped on a busy machine; run $try"
  run_row "$name" "$offset" "$words"
done

for row in "${cases[@]}"; do
  IFS='|' read -r name _ _ want <<< "$row"
  lines=$(grep -c '^Clock ' "$WORK/$name.out" || true)
  if [ "$want" = none ]; then
    check "$name: no result line" test "$lines" = 0
    check "$name: the run ended" test -s "$WORK/$name.status"
    continue
  fi
  read -r steps sum off servers <<< "$want"
  check "$name: status 0" test "$(cat "$WORK/$name.status")" = 0
  check "$name: one result line, the last line of the run" \
    test "$lines" = 1 -a -n "$(tail -n 1 "$WORK/$name.out" | grep '^Clock ')"
  read -r got_steps got_sum got_off got_servers < <(fields "$WORK/$name.out") || true
  check "$name: $steps steps, as the clock saw them" \
    test "${got_steps:-}" = "$steps" -a "$(report_value "$name" steps)" = "$steps"
  check "$name: stepped by $sum s in all" near "${got_sum:-x}" "$sum" 0.005
  # The offset is the last combined one since the last step, as traced (four
  # digits there, microseconds in the line); the servers' timing on a busy
  # machine moves it a little from where the run started.
  traced=$(awk '$1 == "KERNTIME_STEP" {o = ""} $1 == "Combine" {o = $7} END {print o}' \
    "$WORK/$name.trace")
  check "$name: now off by the last Combine since the last step" \
    near "${got_off:-x}" "${traced:-y}" "$(awk -v t="${traced:-0}" 'BEGIN {print (t < 0 ? -t : t) / 1000 + 0.000001}')"
  # Where the clock ended is the sync test's subject, not this one's: the bound
  # only tells the offset from the step, with room for a loaded machine.
  check "$name: now about $off s off" near "${got_off:-x}" "$off" 0.02
  check "$name: by $servers servers" test "${got_servers:-}" = "$servers"
done
# The address of two names is polled under each, and counts once.
if [ "$two_names" = yes ]; then
  for peer in "alias.veltor.test 127.0.0.126" "127.0.0.126 127.0.0.126"; do
    check "two-names: $peer polled and answered" \
      grep -q "^NTP_Packet $peer \[0 " "$WORK/two-names.trace"
  done
  check "two-names: the second name is a duplicate of the first" grep -qx \
    'Peer {127.0.0.126 127.0.0.126} is duplicate of {alias.veltor.test 127.0.0.126}' \
    "$WORK/two-names.out"
fi
# With SAVE, the result line comes after the save's.
check "stepped: after the SAVE line" \
  test "$(tail -n 2 "$WORK/stepped.out" | head -n 1)" = "Saved time to hardware clock"
finish
