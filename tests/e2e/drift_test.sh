# What a run without SYNC keeps and shows, on veltor-vm with ENVARC: and ENV:
# in folders of the test's: a run 100 ppm fast against three chronyd servers
# writes ENV:veltor/status after its polls and ENVARC:veltor/drift once its
# loop has settled and again at SIGTERM; a second run starts from the kept
# rate (its first KERNPLL rate is the kept one). A damaged drift file
# (garbage, 1e9, empty, a folder) is passed over with one debug line that
# names it and says why, and is written anew; a SYNC run reads and writes
# neither file. pll_keep_rate_noise is raised so that the loop settles
# within seconds (the default takes minutes of polls); the runs keep for half
# a minute, for a rate within a few ppm (within 3 ppm on an idle machine).
source "$(dirname "$0")/lib.sh"

SERVERS=(127.0.0.210 127.0.0.211 127.0.0.212)
for s in "${SERVERS[@]}"; do start_chronyd "$s"; done
FAST=(--freq 100 --offset 0.05)

# keeping NAME [client arguments]: a run 100 ppm fast on NAME's folders,
# $WORK/NAME/arc and $WORK/NAME/env; leaves its pid in $WORK/NAME.pid.
keeping() {
  local name=$1; shift
  "$VM" "${FAST[@]}" --envarc "$WORK/$name/arc" --env "$WORK/$name/env" -- \
    TRACEFILE "$WORK/$name.trace" PARAM=pll_keep_rate_noise=5e-6 "$@" "${SERVERS[@]}" \
    > "$WORK/$name.out" 2> "$WORK/$name.err" < /dev/null &
  echo $! > "$WORK/$name.pid"
}
# wait_for FILE SECONDS: until FILE is there.
wait_for() {
  local i
  for i in $(seq $(($2 * 10))); do
    [ -f "$1" ] && return 0
    sleep 0.1
  done
  return 1
}
# stop NAME: SIGTERM, and the status as the shell sees it.
stop() {
  local pid status=0
  pid=$(cat "$WORK/$1.pid")
  kill -TERM "$pid"
  wait "$pid" || status=$?
  echo "$status" > "$WORK/$1.status"
}
kept() { head -n 1 "$WORK/$1/arc/veltor/drift" 2> /dev/null; }
near() { awk -v v="$1" -v e="$2" -v t="$3" 'BEGIN {exit !(v != "" && v - e <= t && e - v <= t)}'; }
value() { awk -v k="$2" '$1 == k {$1 = ""; sub(/^ /, ""); print; exit}' "$WORK/$1/env/veltor/status"; }

# --- The first run, and the damaged files beside it ---------------------------------
mkdir -p "$WORK"/{first,garbage,huge,empty,folder,sync}/{arc,env}/
for d in garbage huge empty folder sync; do mkdir -p "$WORK/$d/arc/veltor"; done
echo garbage > "$WORK/garbage/arc/veltor/drift"
echo 1e9 > "$WORK/huge/arc/veltor/drift"
: > "$WORK/empty/arc/veltor/drift"
mkdir "$WORK/folder/arc/veltor/drift"
printf '%s\n' -50.000 'written 2027-01-01 00:00:00 UTC' > "$WORK/sync/arc/veltor/drift"
cp "$WORK/sync/arc/veltor/drift" "$WORK/sync.drift"

for run in first garbage huge empty folder; do keeping "$run"; done
started=$SECONDS
"$VM" --envarc "$WORK/sync/arc" --env "$WORK/sync/env" -- SYNC TRACEFILE "$WORK/sync.trace" \
  "${SERVERS[0]}" > "$WORK/sync.out" 2> "$WORK/sync.err" < /dev/null
check "sync: the kept rate untouched" cmp -s "$WORK/sync.drift" "$WORK/sync/arc/veltor/drift"
check "sync: no status" test -z "$(ls -A "$WORK/sync/env")"
check "sync: said nothing of either" test -z "$(grep -i 'kept\|veltor/' "$WORK/sync.out")"

check "first: the status once it polled" wait_for "$WORK/first/env/veltor/status" 20
check "first: the rate once the loop settled" wait_for "$WORK/first/arc/veltor/drift" 60
# Half a minute of keeping in all, for a rate within a few ppm.
sleep $((30 - (SECONDS - started) > 0 ? 30 - (SECONDS - started) : 0))
check "first: state keeping ($(value first state))" test "$(value first state)" = keeping
check "first: every server answered ($(value first answered))" \
  test "$(value first answered)" = "3 of 3"
check "first: the last reply's server named ($(value first server))" \
  grep -q "^server 127\.0\.0\.21[012] 127\.0\.0\.21[012]$" "$WORK/first/env/veltor/status"
check "first: the last offset within 1 ms ($(value first offset))" \
  near "$(value first offset | cut -d' ' -f1)" 0 0.001
check "first: the rate shown near -100 ppm ($(value first rate))" \
  near "$(value first rate | cut -d' ' -f1)" -100 5
rm "$WORK/first/arc/veltor/drift"
stop first
check "first: SIGTERM ends it ($(cat "$WORK/first.status"))" test "$(cat "$WORK/first.status")" = 143
check "first: the rate written at SIGTERM, near -100 ppm ($(kept first))" near "$(kept first)" -100 5
check "first: a second line says when" \
  grep -q '^written 20[0-9-]* [0-9:]* UTC$' "$WORK/first/arc/veltor/drift"
check "first: state stopped at the end" test "$(value first state)" = stopped
check "first: no new file left" test ! -e "$WORK/first/arc/veltor/drift.new"

for run in garbage:'not a number' huge:'beyond 1000 ppm' empty:empty \
    folder:'object not of required type'; do
  name=${run%%:*} why=${run#*:}
  line="Passed over ENVARC:veltor/drift: $why"
  check "$name: one debug line, '$line'" test "$(grep -c "^Passed over" "$WORK/$name.out")" = 1
  check "$name: and it says so" grep -qx "$line" "$WORK/$name.out"
  check "$name: keeps as without a file" test -z "$(grep 'kept rate' "$WORK/$name.out")"
done
for name in garbage huge empty folder; do
  stop "$name"
  check "$name: written anew ($(kept "$name"))" near "$(kept "$name")" -100 10
done

# --- The second run, from the kept rate -------------------------------------------------
rate=$(kept first)
keeping first
wait_for "$WORK/first/env/veltor/status" 1 || true
for i in $(seq 100); do grep -q '^KERNPLL' "$WORK/first.trace" 2> /dev/null && break; sleep 0.1; done
stop first
first_rate=$(awk '$1 == "KERNPLL" {printf "%.3f", $2 * 1e6; exit}' "$WORK/first.trace")
check "second: says it starts at the kept rate" \
  grep -qx "Starting at the kept rate of $rate ppm" "$WORK/first.out"
check "second: its first KERNPLL rate is the kept one ($first_rate, kept $rate)" \
  near "$first_rate" "$rate" 0.0015
check "nothing on standard error but the PARAM item's report" \
  test -z "$(cat "$WORK"/*.err | grep -v '^# Tweak(pll_keep_rate_noise=5e-6 -> 5.000e-06)$')"
finish
