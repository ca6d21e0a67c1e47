# veltor-sim keeping the clock, two simulated hours a row, on the client's own
# system clock timebase and on the simulated one: how soon the clock stays
# within 1 ms, its RMS error from a time on, the share of that time within 1
# ms, and its steps. A clock that only drifts gets the start-up step alone; a
# jump of the clock gets one more. The figures are of the true error over its
# whole course: on the system clock that includes the sawtooth its
# corrections leave (a tooth of 50 us about the rate's course), which the simulated
# timebase, slewing every second, does not have; each timebase has its own
# RMS bar.
source "$(dirname "$0")/lib.sh"
SIM="$VELTOR_BUILD/veltor-sim"

ONE_SHARP="--server 0,0.0001,0.0001"  # one server, 100 us away, 100 us of jitter
ONE_LAN="--server 0,0.010,0.001"      # one server 10 ms away, 1 ms of jitter

# name | options | within 1 ms from at most (s; - for no bound) | from (s) |
#   RMS at most, simulated timebase (s) | RMS at most, system clock (s) |
#   within 1 ms for at least this share of the time from then on (%) | steps
#
# Before this loop (the system clock timebase; the simulated one alike): the
# sharp server never held 1 ms at +-100 or +500 ppm (RMS 7.4 and 36.9 ms, 58
# steps); the LAN server held it from 6,193 s at +20 ppm (RMS 5.8 ms) and
# never at +100 ppm (58 steps); three servers at +500 ppm from 7,196 s (174
# steps), at +100 ppm from 324 s (RMS 68 us from 600 s); the jumps were never
# worked off (RMS 0.19 to 1.55 s from 3,900 s). Now all of them hold 1 ms from
# 2 to 123 s (3,676 to 3,698 s with a jump), with RMS 16 to 97 us.
# Followed at every correction, the system clock holds 1 ms from 3 to 47 s
# (3,676 to 3,698 s with a jump) with RMS 147 to 208 us, the 16 to 97 us
# having been the bottoms of its teeth; on the simulated timebase nothing
# changed.
ROWS="
sharp+100|--offset 0.1 --freq 100 $ONE_SHARP|120|210|1e-4|2e-4|100|1
sharp-100|--offset 0.1 --freq -100 $ONE_SHARP|120|210|1e-4|2e-4|100|1
sharp+500|--offset 0.1 --freq 500 $ONE_SHARP|300|400|1e-4|2.5e-4|100|1
lan+20|--offset 0.3 --freq 20 $ONE_LAN|300|400|3e-4|3e-4|100|1
lan+100|--offset 0.3 --freq 100 $ONE_LAN|300|400|3e-4|3e-4|100|1
three+500|--offset 0.3 --freq 500|300|400|1e-4|2.5e-4|100|1
three+100|--offset 0.3 --freq 100|330|600|1e-4|2.5e-4|100|1
jump+3s|--offset 0.3 --freq 100 --bump 3600,0,3|3900|3900|2e-4|2e-4|100|2
jump-0.5s|--offset 0.3 --freq 100 --bump 3600,0,-0.5|3900|3900|2e-4|2e-4|100|2
lan-jump+3s|--offset 0.3 --freq 20 $ONE_LAN --bump 3600,0,3|3900|3900|3e-4|3e-4|100|2
"

# Twenty addresses of one clean server (a pool name gives many) hold the
# clock as one does. Their samples, of every age up to a poll period, once
# held the clock where it had been, and the rate wandered: RMS 1.0 ms from
# 600 s, within 1 ms only from 6,790 s.
TWENTY=""
for _ in $(seq 20); do TWENTY+=" $ONE_SHARP"; done
ROWS+="
twenty+100|--offset 0.2 --freq 100 $TWENTY|120|600|5e-5|5e-5|100|1
"

# Noisy paths: RMS from the first hour on, the bars today's figures with
# room (they were the figures of the loop before this one). Before this
# loop (both timebases alike): one server with 5 ms of jitter 1.51 ms at +20
# ppm, 6.82 ms at +100 ppm; one server with exponential delays (2 ms on
# average each way) 1.54 and 6.77 ms; the three default servers with
# exponential delays (1 ms on average) 80 and 81 us. Now 0.35, 0.35, 0.42,
# 0.42 ms, and 70 and 66 us. On the system clock, followed at every
# correction: 0.44, 0.45, 0.50, 0.52 ms (within 1 ms for 100, 100, 94.8 and
# 93.9 % of the time; 97.5 % on the simulated timebase), and 179 and 193 us.
ROWS+="
noisy+20|--server 0,0.010,0.005|-|3600|6e-4|6e-4|99|1
noisy+100|--offset 0.3 --freq 100 --server 0,0.010,0.005|-|3600|6e-4|6e-4|99|1
exp+20|--exponential --server 0,0.010,0.002|-|3600|7e-4|7e-4|90|1
exp+100|--exponential --offset 0.3 --freq 100 --server 0,0.010,0.002|-|3600|7e-4|7e-4|90|1
exp-three+20|--exponential|-|3600|8.0e-5|2.5e-4|100|1
exp-three+100|--exponential --offset 0.3 --freq 100|-|3600|8.0e-5|2.5e-4|100|1
"

# One of three servers, the sharpest (1 ms away), is silent for 10 minutes
# from 1,800 s, just as the clock's rate changes by 3 ppm. Its last sample,
# older with every poll, must stop voting: kept until the server answered
# again, it held the clock on its stale offset and let it leave 1 ms at
# 2,614 s (2,636 s on the simulated timebase); aged out, the clock stayed
# within 0.53 ms (0.76 ms).
ROWS+="
silent|--freq 100 --server 0,0.001,0.0001 $ONE_LAN --server 0,0.011,0.001 --silence 1,1800,2400 --bump 1800,3|10|3600|3e-4|3e-4|100|1
"

# The number right after a word of the summary line that starts with a word.
after() { grep -m1 -- "$2" "$1" | sed -E "s/.*$3 ([-+0-9.e]+).*/\\1/"; }
# fares WITHIN MAX RMS MAX SHARE LEAST STEPS WANT: the row's figures within its bounds.
fares() {
  awk -v w="$1" -v wm="$2" -v r="$3" -v rm="$4" -v p="$5" -v pl="$6" -v s="$7" -v sw="$8" \
    'BEGIN { exit !((wm == "-" || (w != "never" && w + 0 <= wm + 0)) && r != "none" && r + 0 <= rm + 0 &&
                    p != "none" && p + 0 >= pl + 0 && s == sw) }'
}

while IFS='|' read -r name opts within from rms_sim rms_sys share steps; do
  [ -n "$name" ] || continue
  for tb in system-clock simulated; do
    flag=""
    rms=$rms_sim
    [ "$tb" = system-clock ] && flag="--system-clock" && rms=$rms_sys
    out="$WORK/$name.$tb.out"
    # shellcheck disable=SC2086
    "$SIM" $flag --duration 7200 $opts --from "$from" > "$out" 2>&1 < /dev/null || true
    got_within=$(grep -m1 -oE 'within 1 ms from [0-9.]+' "$out" | cut -d' ' -f5 || true)
    got_rms=$(after "$out" "from $from.0 s on" 'RMS')
    got_share=$(after "$out" "from $from.0 s on" 'for')
    got_steps=$(grep -m1 -oE '[0-9]+ steps? in all' "$out" | cut -d' ' -f1 || true)
    check "$tb, $name: within 1 ms from ${got_within:-never} s (at most $within), RMS $got_rms s from $from s (at most $rms), within 1 ms for $got_share % (at least $share), $got_steps steps ($steps)" \
      fares "${got_within:-never}" "$within" "${got_rms:-none}" "$rms" "${got_share:-none}" "$share" "${got_steps:-0}" "$steps"
  done
done <<< "$ROWS"

# --- Paths like users have, on the system clock --------------------------------------
# Each row over its own time, seed 1: how soon the clock stays within 1 ms,
# its RMS and largest error and the share of the time within 1 ms from F on,
# the excursion (the largest error from 1 s after the start-up step on),
# and its steps. Wi-Fi is 10 ms each way with 2 ms of normal jitter (one
# sample 1.4 ms off), the Internet 20 ms with exponential delays of 5 ms on
# average, the bad path 20 ms with 10 ms of normal jitter.
#
# name | options | within 1 ms from at most (s) | F (s) | RMS at most (s) |
#   share within 1 ms at least (%) | largest from F at most (s) |
#   excursion at most (s) | steps   (- for no bound)
#
# Before this loop: clean RMS 157 us (the sawtooth); the day with wander
# 162 us; Wi-Fi +100 ppm 447 us, 95.8 %, excursion 1.98 ms (9.4 ms on another
# seed), -200 ppm 506 us, 99.1 %; the Internet 887 us, 77.4 %; the bad path
# 2.03 ms, excursion 9.76 ms (33.8 ms on another seed); three Wi-Fi servers
# 386 us; rate steps of +10, +30 and -100 ppm 4.0, 22 and 46 ms off, back
# within 1 ms after 1,400 s or never. Now the bars are the goals: Wi-Fi
# 0.39 and 0.35 ms, 100 %, excursions 1.0 and 2.1 ms; the Internet 0.42 ms,
# 97.7 %, 1.6 ms; the bad path 1.33 ms, 3.5 ms; three Wi-Fi servers 0.22 ms;
# the rate steps 0.97, 1.4 and 4.8 ms off, back within 1 ms by 3,661 and
# 3,851 s.
WIFI="--server 0,0.010,0.002 --normal"
THREE_WIFI="--normal --server 0,0.010,0.002 --server 0,0.012,0.002 --server 0,0.008,0.002"
STEP="--offset 0.1 --freq 20 --server 0,0.001,0.0002 --duration 7200"
GOALS="
clean|--offset 0.1 --freq 100 $ONE_SHARP --duration 7200|120|600|5e-5|100|-|-|1
wander|--offset 0.1 --freq 100 $ONE_SHARP --wander 1e-9 --duration 86400|120|600|1e-4|100|-|-|1
wifi+100|--offset 0.2 --freq 100 $WIFI --duration 14400|-|900|4e-4|98|-|3e-3|1
wifi-200|--offset 0.2 --freq -200 $WIFI --duration 14400|-|900|4e-4|98|-|3e-3|1
internet|--offset 0.2 --freq 50 --server 0,0.020,0.005 --exponential --duration 28800|-|1800|5e-4|90|-|5e-3|1
bad|--offset 0.2 --freq -200 --server 0,0.020,0.010 --normal --duration 28800|-|1800|2e-3|-|-|1e-2|1
three-wifi|--offset 0.2 --freq 100 $THREE_WIFI --duration 14400|-|900|2.5e-4|-|-|-|1
step+10|$STEP --bump 3600,10|4000|3600|-|-|2e-3|-|1
step+30|$STEP --bump 3600,30|4200|3600|-|-|5e-3|-|1
step-100|$STEP --bump 3600,-100|4500|3600|-|-|1.5e-2|-|1
"

# at_most GOT BOUND, at_least GOT BOUND: a figure within its bound (- for none).
at_most() { [ "$2" = - ] || awk -v g="$1" -v b="$2" 'BEGIN { exit !(g != "" && g != "never" && g + 0 <= b + 0) }'; }
at_least() { [ "$2" = - ] || awk -v g="$1" -v b="$2" 'BEGIN { exit !(g != "" && g + 0 >= b + 0) }'; }
goal_fares() {  # WITHIN MAX RMS MAX SHARE LEAST LARGEST MAX EXCURSION MAX STEPS WANT
  at_most "$1" "$2" && at_most "$3" "$4" && at_least "$5" "$6" && at_most "$7" "$8" &&
    at_most "$9" "${10}" && [ "${11}" = "${12}" ]
}

while IFS='|' read -r name opts within from rms share largest excursion steps; do
  [ -n "$name" ] || continue
  out="$WORK/goal-$name.out"
  # shellcheck disable=SC2086
  "$SIM" --system-clock $opts --from "$from" > "$out" 2>&1 < /dev/null || true
  step_at=$(after "$out" 'First step' 'at')
  # shellcheck disable=SC2086
  "$SIM" --system-clock $opts --from "$(awk -v s="${step_at:-0}" 'BEGIN { print s + 1 }')" \
    > "$out.excursion" 2>&1 < /dev/null || true
  got_within=$(grep -m1 -oE 'within 1 ms from [0-9.]+' "$out" | cut -d' ' -f5 || true)
  got_rms=$(after "$out" "from $from.0 s on" 'RMS')
  got_share=$(after "$out" "from $from.0 s on" 'for')
  got_largest=$(after "$out" "from $from.0 s on" 'largest')
  got_excursion=$(after "$out.excursion" 's on: RMS' 'largest')
  got_steps=$(grep -m1 -oE '[0-9]+ steps? in all' "$out" | cut -d' ' -f1 || true)
  check "system-clock, $name: within 1 ms from ${got_within:-never} s ($within), from $from s RMS $got_rms s ($rms), within 1 ms for $got_share % ($share), largest $got_largest s ($largest); excursion $got_excursion s ($excursion); $got_steps steps ($steps)" \
    goal_fares "${got_within:-never}" "$within" "$got_rms" "$rms" "$got_share" "$share" \
    "$got_largest" "$largest" "$got_excursion" "$excursion" "${got_steps:-0}" "$steps"
done <<< "$GOALS"

finish
