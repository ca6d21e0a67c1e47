# veltor-vm --truth writes the clock's true offset from the host's a line every
# second of host time, on a timer of its own, from the start of the run to
# its end by a signal: a keeping run against chronyd, 0.2 s ahead and stopped
# by SIGTERM some seconds after its step, shows the offset before the step
# and near zero after it; one with no server, 0.5 s behind at +100 ppm and
# ended by Ctrl-C, shows exactly the drift of a clock nobody sets.
source "$(dirname "$0")/lib.sh"

now() { date +%s.%N; }

# truth_faults NAME START END: what is wrong with $WORK/NAME.truth for a run
# from host time START to END, one line each: the format, a line missing or
# out of step with the seconds, the first line late, the last one early.
truth_faults() {
  python3 - "$WORK/$1.truth" "$2" "$3" <<'PY'
import re, sys
path, start, end = sys.argv[1], float(sys.argv[2]), float(sys.argv[3])
lines = open(path).read().split("\n")
if lines[-1] != "":
    print("the file ends in half a line")
lines = lines[:-1]
line = re.compile(r"\d{10}\.\d{6} [+-]\d+\.\d{9}")
bad = [l for l in lines if not line.fullmatch(l)]
if bad or not lines:
    print("lines not 'UNIX OFFSET': %r" % bad[:3])
    sys.exit()
times = [float(l.split()[0]) for l in lines]
# Room for a loaded machine: a line may come late, but the schedule holds.
for i, t in enumerate(times):
    if abs(t - times[0] - i) > 0.3:
        print("line %d at %+.3f s, not %d s after the first" % (i + 1, t - times[0], i))
        break
if not start <= times[0] < start + 0.5:
    print("the first line %.3f s after the start" % (times[0] - start))
if not end - 1.3 < times[-1] < end + 0.5:
    print("the last line %.3f s before the end" % (end - times[-1]))
PY
}

# truth_column NAME N: field N of every line.
truth_column() { awk -v n="$2" '{print $n}' "$WORK/$1.truth"; }

start_chronyd 127.0.0.200

# stepped: a keeping run ended by SIGTERM 3 s after its step.
stepped() {
  local pid i status=0 start
  start=$(now)
  "$VM" --truth "$WORK/stepped.truth" --offset 0.2 --freq 100 -- QUIET \
    TRACEFILE "$WORK/stepped.trace" 127.0.0.200 > "$WORK/stepped.out" 2>&1 < /dev/null &
  pid=$!
  for i in $(seq 300); do
    grep -q '^KERNTIME_STEP ' "$WORK/stepped.trace" 2> /dev/null && break
    sleep 0.1
  done
  sleep 3
  echo "$start $(now)" > "$WORK/stepped.span"
  kill -TERM "$pid"
  wait "$pid" || status=$?
  echo "$status" > "$WORK/stepped.status"
}

# drifting: no server answers; Ctrl-C after 5.5 s.
drifting() {
  local pid status=0 start
  start=$(now)
  "$VM" --truth "$WORK/drifting.truth" --offset -0.5 --freq 100 -- QUIET 127.0.0.201 \
    > "$WORK/drifting.out" 2>&1 < /dev/null &
  pid=$!
  sleep 5.5
  echo "$start $(now)" > "$WORK/drifting.span"
  kill -INT "$pid"
  wait "$pid" || status=$?
  echo "$status" > "$WORK/drifting.status"
}

stepped &
drifting &
wait $(jobs -p | tail -n 2)

for run in stepped:143 drifting:1; do
  name=${run%%:*}
  check "$name: ends with status ${run#*:} ($(cat "$WORK/$name.status"))" \
    test "$(cat "$WORK/$name.status")" = "${run#*:}"
  faults=$(truth_faults "$name" $(cat "$WORK/$name.span"))
  check "$name: a line every second from start to end, $(wc -l < "$WORK/$name.truth") lines: ${faults:-fine}" \
    test -z "$faults"
done

offsets=$(truth_column stepped 2 | paste -sd ' ')
check "stepped: starts 0.2 s ahead ($offsets)" \
  python3 -c 'import sys; o = [float(x) for x in sys.argv[1:]]; sys.exit(not 0.2 <= o[0] < 0.2002)' $offsets
check "stepped: within 1 ms after its step" \
  python3 -c 'import sys; o = [float(x) for x in sys.argv[1:]]; sys.exit(not all(abs(x) < 0.001 for x in o[-2:]))' $offsets
check "drifting: gains exactly 100 ppm of the host's time from the first line on" \
  python3 - "$WORK/drifting.truth" <<'PY'
import sys
rows = [l.split() for l in open(sys.argv[1])]
t0, o0 = float(rows[0][0]), float(rows[0][1])
sys.exit(not (-0.5 <= o0 < -0.4998 and len(rows) >= 5 and
              all(abs(float(o) - o0 - 1e-4 * (float(t) - t0)) < 2e-8 for t, o in rows)))
PY
finish
