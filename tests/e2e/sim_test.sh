# veltor-sim end to end: its command line, reproducible runs, the discipline
# pulling a clock 0.3 s off with 20 ppm onto three servers, a bump, losses,
# the time a simulated day takes, the same run on 32-bit x86, and the picture.
source "$(dirname "$0")/lib.sh"
SIM="$VELTOR_BUILD/veltor-sim"

# sim NAME [options]: runs the simulation; leaves $WORK/NAME.out and .status.
sim() {
  local name=$1; shift
  set +e
  "$SIM" "$@" > "$WORK/$name.out" 2> "$WORK/$name.err" < /dev/null
  echo $? > "$WORK/$name.status"
  set -e
}
status() { cat "$WORK/$1.status"; }
# The summary line that starts with the given words.
line() { grep -m1 -- "$2" "$WORK/$1.out" || true; }
# The number right after a word of a summary line.
after() { line "$1" "$2" | sed -E "s/.*$3 ([-+0-9.e]+).*/\\1/"; }
# awk_true EXPRESSION: succeeds when the awk expression holds.
awk_true() { awk "BEGIN { exit !($1) }"; }

# --- The command line -----------------------------------------------------------
sim help --help
check "--help shows the usage and ends with 0" \
  bash -c "[ $(status help) -eq 0 ] && grep -q '^Usage: veltor-sim' '$WORK/help.out'"
sim bad --no-such-option
check "an unknown option ends with 2 and the usage" \
  bash -c "[ $(status bad) -eq 2 ] && grep -q 'Usage' '$WORK/bad.err'"
sim badserver --server 0,0.01,0.001,1,1.5
check "a loss above 1 is refused" bash -c "[ $(status badserver) -eq 2 ]"
sim nopic --picture "$WORK/x.png"
check "--picture without --trace FILE is refused" bash -c "[ $(status nopic) -eq 2 ]"
sim twolaws --exponential --normal
check "one law of delays: --exponential with --normal is refused" bash -c "[ $(status twolaws) -eq 2 ]"
sim help2 --help
check "--help describes --normal and --wander" \
  bash -c "grep -q -- '--normal  .*normal amount' '$WORK/help2.out' && grep -q -- '--wander W  .*random walk' '$WORK/help2.out'"

# --- The same seed gives the same run -------------------------------------------
sim run1 --duration 7200 --seed 7 --trace "$WORK/run1.trace"
sim run2 --duration 7200 --seed 7 --trace "$WORK/run2.trace"
sim run3 --duration 7200 --seed 8 --trace "$WORK/run3.trace"
check "runs end with 0" bash -c "[ $(status run1) -eq 0 ] && [ $(status run2) -eq 0 ]"
check "two runs of one seed sum up alike" \
  cmp -s <(grep -v '^CPU time' "$WORK/run1.out") <(grep -v '^CPU time' "$WORK/run2.out")
check "two runs of one seed trace alike" cmp -s "$WORK/run1.trace" "$WORK/run2.trace"
check "another seed traces otherwise" bash -c "! cmp -s '$WORK/run1.trace' '$WORK/run3.trace'"
check "the trace starts with the client's header" \
  bash -c "head -2 '$WORK/run1.trace' | diff - <(printf '# VELTOR Format client 1.0\n# Found 3 peers\n')"
check "the trace has the true error after the samples" grep -q '^SIMTRUE 10' "$WORK/run1.trace"
check "the trace has the client's own records" \
  bash -c "grep -q '^NTP_Filter sim1 10.99.0.1 ' '$WORK/run1.trace' && grep -q '^PLL 3 ' '$WORK/run1.trace' && grep -q '^SIMPLL ' '$WORK/run1.trace'"

# --- The discipline at work -------------------------------------------------------
# The default scenario: the clock 0.3 s off with 20 ppm, three stratum-1
# servers 9, 10 and 11 ms away each way with up to 1 ms of jitter, one day.
# Each sample's offset is off by half the difference of its two delays: up
# to 0.5 ms, 0.2 ms RMS. Once the PLL has captured the frequency (900 s), the
# clock must stay better than a single sample: within 0.5 ms, and within
# 0.1 ms RMS. Over 40 seeds the largest error from 900 s on was 0.15 to
# 0.21 ms, the RMS 0.044 to 0.056 ms, and the 1 ms bound held from 121 s on
# at the latest (the loop that ran before the rate was learnt: 0.08 to 0.29
# ms, 0.028 to 0.043 ms, 224 s).
sim day --from 900
check "the day ends with 0" bash -c "[ $(status day) -eq 0 ]"
check "the clock is stepped once" grep -q '1 step in all' "$WORK/day.out"
step=$(after day 'First step' 'by')
step_time=$(after day 'First step' 'at')
check "the step ($step s at $step_time s) takes the 0.3 s off" \
  awk_true "$step > -0.301 && $step < -0.299 && $step_time < 10"
ms_from=$(after day 'within 1 ms' 'from')
check "the error stays within 1 ms from $ms_from s on" awk_true "$ms_from > 0 && $ms_from < 600"
largest=$(after day 'from 900.0 s on' 'largest')
rms=$(after day 'from 900.0 s on' 'RMS')
check "from 900 s on the error stays within 0.5 ms (largest $largest s)" awk_true "$largest < 5e-4"
check "from 900 s on the RMS error is below 0.1 ms ($rms s)" awk_true "$rms < 1e-4"
cpu=$(after day 'CPU time:' 'time:')
check "a simulated day takes under a second of CPU ($cpu s)" awk_true "$cpu < 1.0"

# --- A bump, and servers that lose and disagree ----------------------------------
# worked_off RUN LABEL: RUN's bump at 10000 s was worked off without a step,
# back within 1 ms before its end at 20000 s.
worked_off() {
  local from
  from=$(after "$1" 'within 1 ms' 'from')
  check "$2 ($from s)" \
    bash -c "grep -q '1 step in all' '$WORK/$1.out' && awk 'BEGIN { exit !($from > 10000 && $from < 20000) }'"
}
sim bump --duration 20000 --bump 10000,5,0.002
worked_off bump "a bump of 2 ms and 5 ppm at 10000 s is worked off without a step"
sim lossy --duration 20000 --server 0,0.01,0.001,2,0.5 --server 0,0.02,0.002,1,0.1
lost=$(line lossy 'Simulated' | sed -E 's/.* ([0-9]+) lost.*/\1/')
check "lost exchanges are counted ($lost)" awk_true "$lost > 0"
check "the clock still settles within 1 ms" \
  bash -c "grep -q 'within 1 ms from' '$WORK/lossy.out'"

# --- The client's own system clock timebase ----------------------------------------
# The clock 100 ppm fast, on the timebase the client ships with: steered by
# its corrections, it must fare as on the simulated timebase (left alone
# after its step it would be 2 s off at the end), but for the sawtooth the
# corrections leave: the clock is set once a quarter of a millisecond is
# owed, so it runs up to that far ahead between them. Seeds 1 to 5 gave a
# largest error from 900 s on of 0.42 to 0.48 ms, RMS 0.151 to 0.170 ms
# (0.14 to 0.18 and 0.047 to 0.057 ms when the true error was followed only
# at the ends of the waits, the bottoms of the teeth); a bump of 2 ms and 5
# ppm at 10000 s was back within 1 ms by 10382 to 10649 s.
sim sysclock --system-clock --duration 20000 --freq 100 --from 900 --trace "$WORK/sysclock.trace"
check "system clock: ends with 0" bash -c "[ $(status sysclock) -eq 0 ]"
check "system clock: one step" grep -q '1 step in all' "$WORK/sysclock.out"
sys_largest=$(after sysclock 'from 900.0 s on' 'largest')
sys_rms=$(after sysclock 'from 900.0 s on' 'RMS')
check "system clock: from 900 s on within 0.6 ms (largest $sys_largest s), RMS below 0.2 ms ($sys_rms s)" \
  awk_true "$sys_largest < 6e-4 && $sys_rms < 2e-4"

# --- The true error at every second ----------------------------------------------
# per_second FILE FROM: the RMS, the largest and the share within 1 ms (%) of
# the error at the whole seconds of a --truth file from FROM on.
per_second() {
  awk -v from="$2" '$1 >= from { n++; e = $2 < 0 ? -$2 : $2; s += e * e; if (e > m) m = e; if (e <= 1e-3) w++ }
    END { printf "%.6e %.6e %.3f\n", sqrt(s / n), m, 100 * w / n }' "$1"
}
# The sawtooth of the corrections: one sharp server, the clock 100 ppm fast.
# The summary sums the error over its whole course exactly; the whole
# seconds of the same run, read back from --truth, must give a like RMS, a
# largest no larger (the peak of a tooth lies between two seconds) and the
# same share. On Linux the tooth is 50 us high and centred on the rates'
# course (set twice a second at 100 ppm): the RMS is that of the loop and
# a tooth about 15 us RMS beside it, far below the 0.14 ms a tooth of a
# quarter millisecond from 0 up gave, and the seconds show no tooth rising.
sim saw --system-clock --duration 3600 --offset 0.1 --freq 100 --server 0,0.0001,0.0001 \
  --from 600 --truth "$WORK/saw.truth"
read -r saw_rms saw_largest saw_within <<< "$(per_second "$WORK/saw.truth" 600)"
saw_sum_rms=$(after saw 'from 600.0 s on' 'RMS')
saw_sum_largest=$(after saw 'from 600.0 s on' 'largest')
saw_sum_within=$(after saw 'from 600.0 s on' 'for')
check "--truth has a line every second (the last at $(tail -1 "$WORK/saw.truth" | cut -d' ' -f1) s)" \
  awk '(NR == 1 && $1 != 0) || (NR > 1 && $1 != prev + 1) { gap = 1 } { prev = $1 } END { exit gap || NR < 3599 }' "$WORK/saw.truth"
check "sawtooth: RMS $saw_sum_rms s, per second $saw_rms s: alike, and a small centred tooth's (below 50 us)" \
  awk_true "$saw_sum_rms < 5e-5 && $saw_rms < 5e-5 && $saw_rms / $saw_sum_rms > 0.7 && $saw_rms / $saw_sum_rms < 1.4"
check "sawtooth: largest $saw_sum_largest s, per second $saw_largest s: the tooth's top at most 0.1 ms above" \
  awk_true "$saw_sum_largest >= $saw_largest && $saw_sum_largest < $saw_largest + 1e-4"
rising=$(awk '$1 >= 600 { d = $2 - prev; if (d > 95e-6 && d < 105e-6) r++; n++ } { prev = $2 } END { printf "%.0f", 100 * r / n }' "$WORK/saw.truth")
check "sawtooth: the error rises 100 us in $rising % of the seconds (at most 5 %)" awk_true "$rising <= 5"
check "sawtooth: within 1 ms for $saw_sum_within % of the time ($saw_within % of the seconds)" \
  awk_true "$saw_sum_within == 100.0 && $saw_within == 100"
# The share of the time within 1 ms on a path noisy enough to leave it often.
# The whole seconds see the 50 us tooth at one phase (two teeth a second at
# 100 ppm), so that where the error lingers near 1 ms they may count a few
# per cent of the time otherwise.
sim share --system-clock --duration 3600 --offset 0.2 --freq 100 --server 0,0.010,0.005 --normal \
  --from 600 --truth "$WORK/share.truth"
read -r _ _ share_within <<< "$(per_second "$WORK/share.truth" 600)"
share_sum=$(after share 'from 600.0 s on' 'for')
check "noisy path: within 1 ms for $share_sum % of the time, $share_within % of the seconds" \
  awk_true "$share_sum > 5 && $share_sum < 95 && $share_within - $share_sum < 5 && $share_sum - $share_within < 5"

# --- The clock's wander ------------------------------------------------------------
# A clock left to itself (its only server silent): the error's second
# difference over a second is the change of its frequency error, which
# --wander W draws from a normal law of standard deviation W every second.
# The same seed gives the same walk, another seed another.
wander() {
  sim "$1" --duration 3600 --server 0,0.010,0 --silence 1,0,1e8 --truth "$WORK/$1.truth" "${@:2}"
}
wander still
wander walk1 --wander 1e-6 --seed 3
wander walk2 --wander 1e-6 --seed 3
wander walk3 --wander 1e-6 --seed 4
# second_diff_sd FILE: the standard deviation of the error's second
# differences, from 10 s on (the clock's own frequency error starts with the
# first tick, at 1 s).
second_diff_sd() {
  awk '$1 >= 10 { d = $2 - 2 * p1 + p2; s += d * d; n++ } { p2 = p1; p1 = $2 } END { printf "%.3e", sqrt(s / n) }' "$1"
}
still_sd=$(second_diff_sd "$WORK/still.truth")
walk_sd=$(second_diff_sd "$WORK/walk1.truth")
check "wander: the frequency changes by $walk_sd s/s a second (1e-6 asked), $still_sd without" \
  awk_true "$walk_sd > 0.93e-6 && $walk_sd < 1.07e-6 && $still_sd < 1e-8"
check "wander: the same seed walks alike" cmp -s "$WORK/walk1.truth" "$WORK/walk2.truth"
check "wander: another seed walks otherwise" bash -c "! cmp -s '$WORK/walk1.truth' '$WORK/walk3.truth'"
# Kept by the client on its own timebase, the wander shows in the run.
sim syswalk1 --system-clock --duration 3600 --freq 100 --wander 1e-8 --trace "$WORK/syswalk1.trace"
sim syswalk2 --system-clock --duration 3600 --freq 100 --wander 1e-8 --trace "$WORK/syswalk2.trace"
sim syswalk0 --system-clock --duration 3600 --freq 100 --trace "$WORK/syswalk0.trace"
check "wander, system clock: reproducible, and a run of its own" \
  bash -c "cmp -s '$WORK/syswalk1.trace' '$WORK/syswalk2.trace' && ! cmp -s <(grep -v '^#' '$WORK/syswalk1.trace') <(grep -v '^#' '$WORK/syswalk0.trace')"
check "wander: the trace's header names it" grep -q '^# Simulated wander 1.000000e-08' "$WORK/syswalk1.trace"
check "system clock: its own records, none of the simulated timebase" \
  bash -c "grep -q '^KERNPLL ' '$WORK/sysclock.trace' && ! grep -q '^SIMPLL ' '$WORK/sysclock.trace'"
sim sysbump --system-clock --duration 20000 --freq 100 --bump 10000,5,0.002
worked_off sysbump "system clock: the bump is worked off without a step"

# --- 32-bit x86 simulates as x86-64 does -----------------------------------------
# Every filter, combiner and PLL line of a jitter-free run is the line x86-64
# traced (sim_jitter_free.trace); x87's wider intermediates once changed most.
sim flat --duration 7200 --server 0,0.010,0 --seed 1 --trace "$WORK/flat.trace"
grep -E '^(NTP_Filter|Combine|PLL) ' "$WORK/flat.trace" > "$WORK/flat.lines" || true
check "a jitter-free run traces its discipline as on x86-64" \
  diff "$(dirname "$0")/sim_jitter_free.trace" "$WORK/flat.lines"

# --- The picture ------------------------------------------------------------------------
if command -v gnuplot > /dev/null; then
  sim pic --duration 3600 --trace "$WORK/pic.trace" --picture "$WORK/pic.png"
  check "--picture draws a PNG" \
    bash -c "[ $(status pic) -eq 0 ] && [ -s '$WORK/pic.png' ] && head -c 8 '$WORK/pic.png' | grep -q PNG"
fi

finish
