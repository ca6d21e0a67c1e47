# Words that begin with "-" are no host names: --help, -h and --version are
# answered and any other is refused, all before any look-up or request. The
# test runs where there is no network but loopback (the test command's own
# namespace); a test server on one address logs any request that reaches it.
source "$(dirname "$0")/lib.sh"

SERVER=127.0.0.131
UNRESOLVABLE=no-such-host.invalid  # looking it up would fail the run
start_test_server $SERVER

# The release, as the program's version tag carries it.
release=$(grep -ao '\$VER: veltor [^[:cntrl:]]*' "$VM" | head -n 1 | sed 's/^\$VER: //')
refusal() { printf "veltor: unknown option '%s'; \"veltor ?\" shows the template\n" "$1"; }

# name | client words | status | standard output ("usage", "version" or "") |
# standard error
cases=(
  "help|--help $SERVER $UNRESOLVABLE|0|usage|"
  "h|-h|0|usage|"
  "help-after-server|$SERVER --help|0|usage|"
  "version|--version $SERVER|0|version|"
  "quiet-help|QUIET --help|0|usage|"
  "quiet-version|--version QUIET|0|version|"
  "V|-V $SERVER|2||$(refusal -V)"
  "verbose|$SERVER --verbose $UNRESOLVABLE|2||$(refusal --verbose)"
  "dash|SYNC - $SERVER|2||$(refusal -)"
  "first-decides|-x --help|2||$(refusal -x)"
)
for row in "${cases[@]}"; do
  IFS='|' read -r name words status out err <<< "$row"
  (cd "$WORK" && exec -a veltor "$VM" -- $words > "$name.out" 2> "$name.err" < /dev/null) &&
    echo 0 > "$WORK/$name.status" || echo $? > "$WORK/$name.status"
  check "$name: status $status" test "$(cat "$WORK/$name.status")" = "$status"
  case $out in
    usage) cp "$WORK/help.out" "$WORK/expected.out" ;;
    version) echo "$release" > "$WORK/expected.out" ;;
    *) : > "$WORK/expected.out" ;;
  esac
  [ "$name" = help ] && check "help: a usage text" test -s "$WORK/help.out"
  check "$name: its output" cmp "$WORK/expected.out" "$WORK/$name.out"
  check "$name: its error stream" diff <(printf '%s' "${err:+$err$'\n'}") "$WORK/$name.err"
done
check "no request reached the server" test ! -s "$WORK/test-server-$SERVER.requests"

# A "-" that is a keyword's value is no option.
run_vm zone-value -- TIMEZONE=- TRACEFILE -
check "TIMEZONE=-: the run goes on to its servers" grep -qx 'No NTP peers found' "$WORK/zone-value.out"

# The usage: the template as "veltor ?" shows it, and a line for each keyword.
template=$(cd "$WORK" && { "$VM" -- '?' < /dev/null 2>&1 || true; } | head -n 1 | sed 's/: .*//')
check "usage: the template" grep -qxF "Template: $template" "$WORK/help.out"
for key in SERVERS SYNC SAVE QUIET TRACEFILE TIMEZONE PARAM; do
  check "usage: a line for $key" grep -q "^  $key  " "$WORK/help.out"
done
check "usage: where to read more" grep -q 'man veltor' "$WORK/help.out"
# --version and the manual page name the release of the version tag.
check "the version tag names a release" test -n "$release"
check "the manual page's release is the version tag's" \
  test "$(awk 'NR == 1 {print $5, $6}' "$VELTOR_SOURCE/doc/veltor.1" | tr -d '"')" = "$release"
finish
