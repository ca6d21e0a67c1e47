# veltor-sim keeping the clock, two simulated hours a row, on the client's own
# system clock timebase and on the simulated one: how soon the clock stays
# within 1 ms, its RMS error from a time on, and its steps. A clock that only
# drifts gets the start-up step alone; a jump of the clock gets one more.
source "$(dirname "$0")/lib.sh"
SIM="$VELTOR_BUILD/veltor-sim"

ONE_SHARP="--server 0,0.0001,0.0001"  # one server, 100 us away, 100 us of jitter
ONE_LAN="--server 0,0.010,0.001"      # one server 10 ms away, 1 ms of jitter

# name | options | within 1 ms from at most (s; - for no bound) | from (s) | RMS at most (s) | steps
#
# Before this loop (the system clock timebase; the simulated one alike): the
# sharp server never held 1 ms at +-100 or +500 ppm (RMS 7.4 and 36.9 ms, 58
# steps); the LAN server held it from 6,193 s at +20 ppm (RMS 5.8 ms) and
# never at +100 ppm (58 steps); three servers at +500 ppm from 7,196 s (174
# steps), at +100 ppm from 324 s (RMS 68 us from 600 s); the jumps were never
# worked off (RMS 0.19 to 1.55 s from 3,900 s). Now all of them hold 1 ms from
# 2 to 123 s (3,676 to 3,698 s with a jump), with RMS 16 to 97 us.
ROWS="
sharp+100|--offset 0.1 --freq 100 $ONE_SHARP|120|210|1e-4|1
sharp-100|--offset 0.1 --freq -100 $ONE_SHARP|120|210|1e-4|1
sharp+500|--offset 0.1 --freq 500 $ONE_SHARP|300|400|1e-4|1
lan+20|--offset 0.3 --freq 20 $ONE_LAN|300|400|3e-4|1
lan+100|--offset 0.3 --freq 100 $ONE_LAN|300|400|3e-4|1
three+500|--offset 0.3 --freq 500|300|400|1e-4|1
three+100|--offset 0.3 --freq 100|330|600|1e-4|1
jump+3s|--offset 0.3 --freq 100 --bump 3600,0,3|3900|3900|2e-4|2
jump-0.5s|--offset 0.3 --freq 100 --bump 3600,0,-0.5|3900|3900|2e-4|2
lan-jump+3s|--offset 0.3 --freq 20 $ONE_LAN --bump 3600,0,3|3900|3900|3e-4|2
"

# Twenty addresses of one clean server (a pool name gives many) hold the
# clock as one does. Their samples, of every age up to a poll period, once
# held the clock where it had been, and the rate wandered: RMS 1.0 ms from
# 600 s, within 1 ms only from 6,790 s.
TWENTY=""
for _ in $(seq 20); do TWENTY+=" $ONE_SHARP"; done
ROWS+="
twenty+100|--offset 0.2 --freq 100 $TWENTY|120|600|5e-5|1
"

# Noisy paths, no worse than before: RMS from the first hour on. Before this
# loop (both timebases alike): one server with 5 ms of jitter 1.51 ms at +20
# ppm, 6.82 ms at +100 ppm; one server with exponential delays (2 ms on
# average each way) 1.54 and 6.77 ms; the three default servers with
# exponential delays (1 ms on average) 80 and 81 us. Now 0.35, 0.35, 0.42,
# 0.42 ms, and 70 and 66 us.
ROWS+="
noisy+20|--server 0,0.010,0.005|-|3600|1.51e-3|1
noisy+100|--offset 0.3 --freq 100 --server 0,0.010,0.005|-|3600|6.82e-3|1
exp+20|--exponential --server 0,0.010,0.002|-|3600|1.53e-3|1
exp+100|--exponential --offset 0.3 --freq 100 --server 0,0.010,0.002|-|3600|6.77e-3|1
exp-three+20|--exponential|-|3600|8.0e-5|1
exp-three+100|--exponential --offset 0.3 --freq 100|-|3600|8.0e-5|1
"

# One of three servers, the sharpest (1 ms away), is silent for 10 minutes
# from 1,800 s, just as the clock's rate changes by 3 ppm. Its last sample,
# older with every poll, must stop voting: kept until the server answered
# again, it held the clock on its stale offset and let it leave 1 ms at
# 2,614 s (2,636 s on the simulated timebase); aged out, the clock stayed
# within 0.53 ms (0.76 ms).
ROWS+="
silent|--freq 100 --server 0,0.001,0.0001 $ONE_LAN --server 0,0.011,0.001 --silence 1,1800,2400 --bump 1800,3|10|3600|3e-4|1
"

# The number right after a word of the summary line that starts with a word.
after() { grep -m1 -- "$2" "$1" | sed -E "s/.*$3 ([-+0-9.e]+).*/\\1/"; }
# fares WITHIN MAX RMS MAX STEPS WANT: the row's figures within its bounds.
fares() {
  awk -v w="$1" -v wm="$2" -v r="$3" -v rm="$4" -v s="$5" -v sw="$6" \
    'BEGIN { exit !((wm == "-" || (w != "never" && w + 0 <= wm + 0)) && r != "none" && r + 0 <= rm + 0 && s == sw) }'
}

while IFS='|' read -r name opts within from rms steps; do
  [ -n "$name" ] || continue
  for tb in system-clock simulated; do
    flag=""
    [ "$tb" = system-clock ] && flag="--system-clock"
    out="$WORK/$name.$tb.out"
    # shellcheck disable=SC2086
    "$SIM" $flag --duration 7200 $opts --from "$from" > "$out" 2>&1 < /dev/null || true
    got_within=$(grep -m1 -oE 'within 1 ms from [0-9.]+' "$out" | cut -d' ' -f5 || true)
    got_rms=$(after "$out" "from $from.0 s on" 'RMS')
    got_steps=$(grep -m1 -oE '[0-9]+ steps? in all' "$out" | cut -d' ' -f1 || true)
    check "$tb, $name: within 1 ms from ${got_within:-never} s (at most $within), RMS $got_rms s from $from s (at most $rms), $got_steps steps ($steps)" \
      fares "${got_within:-never}" "$within" "${got_rms:-none}" "$rms" "${got_steps:-0}" "$steps"
  done
done <<< "$ROWS"

finish
