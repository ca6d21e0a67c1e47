# veltor-plot: pictures of a client trace and of a simulation's trace, in PNG
# and SVG, and its refusals.
source "$(dirname "$0")/lib.sh"
PLOT="$VELTOR_SOURCE/tools/veltor-plot"
SIM="$VELTOR_BUILD/veltor-sim"

if ! command -v gnuplot > /dev/null; then
  echo "gnuplot is not installed: nothing to test"
  exit 0
fi

# A short client trace: header, parameter report, two servers, a step by the
# system clock timebase, slews and their ends, a rejected reply and a line cut
# short by the end of a run.
cat > "$WORK/client.trace" <<'TRACE'
# VELTOR Format client 1.0
# Found 2 peers
# param pll_std_p_init 0.33 # min 0.001, max 0.5, default 0.33
Now 1000.000000000 NTP_PeerSet Poll
NTP_Packet a 127.0.0.183 [0 4 4   1   6  -23 0.000000000 0.000000000 0x47505300 -10.000000000 1000.000000000 -0.101000000 0.000010000 0.101000000]
NTP_Filter a 127.0.0.183 1 -1.010e-01 1.000e-01 1.010e-01 0.000e+00 1.000e-01 0.000e+00
Combine a 127.0.0.183 -0.101000 0.100000 0.101000 1.000e-01 1.000e+02 2.000e+00
PLL 1 0.000e+00 1.000e-01 1.000e+02 -> 0.000e+00 0.000e+00 0.000e+00 0.000e+00 0.000e+00
Now 1003.000000000 NTP_PeerSet
NTP_Filter b 127.0.0.184 4 9.900e-02 1.000e-01 1.010e-01 0.000e+00 1.000e-01 0.000e+00
Combine b 127.0.0.184 0.099000 0.100000 0.101000 1.000e-01 2.000e+02 2.301e+00
KERNTIME_STEP -1.000e-01
PLL 2 0.000e+00 1.000e-01 2.000e+02 -> 0.000e+00 0.000e+00 0.000e+00 0.000e+00 0.000e+00
Now 1012.000000000 NTP_PeerSet
NF Bad stratum 0
Now 1020.000000000 NTP_PeerSet
NTP_Filter a 127.0.0.183 4 -1.000e-03 2.000e-05 1.100e-03 -1.100e-03 1.000e-05 1.200e-03
Combine a 127.0.0.183 -0.001000 0.000020 0.001100 2.000e-05 2.000e+02 2.301e+00
PLL 3 8.000e+00 2.000e-05 2.000e+02 -> -6.600e-06 8.000e+00 -3.630e-08 3.300e-01 5.500e-03
KERNPLL -8.614e-07
Now 1028.000000000 KT_TICK
KERNPLL -3.630e-08
Now 1036.000000000 NTP_PeerSet
NTP_Filter b 127.0.0.184 4 -1.000e-03 -1.000e-05 9.800e-04 -1.100e-03 0.000e+00 1.200e-03
Combine b 127.0.0.184 -0.001000 -0.000010 0.000980 -1.000e-05 2.100e+02 2.322e+00
PLL 3 1.600e+01 -1.000e-05 2.100e+02 -> 3.300e-06 1.600e+01 -1.815e-08 3.300e-01 5.500e-03
KERNPLL 1.881e-07
Now 1044.000000000 NTP_PeerSet
NTP_Filter a 127.0
TRACE

png_ok() { [ -s "$1" ] && head -c 8 "$1" | grep -q PNG; }
svg_ok() { [ -s "$1" ] && grep -q '<svg' "$1"; }

"$PLOT" "$WORK/client.trace" "$WORK/client.png" || true
check "a client trace gives a PNG" png_ok "$WORK/client.png"
"$PLOT" --title "a client" - "$WORK/client.svg" < "$WORK/client.trace" || true
check "and an SVG, read from standard input" svg_ok "$WORK/client.svg"
check "the step is marked" grep -q 'step -100 ms' "$WORK/client.svg"
check "the title is shown" grep -q 'a client' "$WORK/client.svg"

check "the error after the last step is written out" grep -q 'last combined offset: -10 µs' "$WORK/client.svg"
check "a trace that slews shows the slews" grep -q 'PLL slew rate' "$WORK/client.svg"
# The combined offset drops by the step where the step was taken (after its
# own Combine line, before the next), not at the next reply.
check "the step drawn at its time" python3 - "$PLOT" "$WORK/client.trace" <<'PY'
import importlib.machinery, sys
plot = importlib.machinery.SourceFileLoader("plot", sys.argv[1]).load_module()
tr = plot.Trace()
for line in open(sys.argv[2]):
    tr.feed(line)
want = [(0, 0.1), (3, 0.1), (3, 0.1), (3, 0.0), (20, 2e-05), (36, -1e-05)]
got = tr.combined_path()
sys.exit(not (len(got) == len(want) and
              all(abs(a - c) < 1e-9 and abs(b - d) < 1e-9 for (a, b), (c, d) in zip(got, want))))
PY
# A short SYNC run, stepped and never slewing: the loop's state in place of
# all-zero rates.
grep -v '^KERNPLL\|^PLL 3' "$WORK/client.trace" > "$WORK/sync.trace"
"$PLOT" "$WORK/sync.trace" "$WORK/sync.svg" || true
check "a run without slews shows the PLL's state" grep -q 'PLL state (no slews)' "$WORK/sync.svg"

if [ -x "$SIM" ]; then
  "$SIM" --duration 1800 --trace "$WORK/sim.trace" > /dev/null
  check "a simulation's trace gives an SVG with the true error" \
    bash -c "'$PLOT' '$WORK/sim.trace' '$WORK/sim.svg' && grep -q 'true clock error' '$WORK/sim.svg'"
  check "its step, taken from the PLL's records, is marked" grep -q 'step -300 ms' "$WORK/sim.svg"
fi

head -3 "$WORK/client.trace" > "$WORK/header.trace"
set +e
"$PLOT" "$WORK/header.trace" "$WORK/header.png" 2> "$WORK/header.err"
rc=$?
"$PLOT" "$WORK/client.trace" "$WORK/client.jpg" 2> "$WORK/jpg.err"
rc_jpg=$?
set -e
check "a trace without \"Now\" lines is refused" \
  bash -c "[ $rc -eq 1 ] && grep -q 'nothing to draw' '$WORK/header.err' && [ ! -e '$WORK/header.png' ]"
check "an output that is neither .png nor .svg is refused" \
  bash -c "[ $rc_jpg -ne 0 ] && grep -q '.png or .svg' '$WORK/jpg.err' && [ ! -e '$WORK/client.jpg' ]"

finish
